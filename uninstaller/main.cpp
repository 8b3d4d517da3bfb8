// remove.exe: takes the product off the machine again.
#include "uninstaller/remove_main.h"

int main() {
    return RemoveMain();
}
