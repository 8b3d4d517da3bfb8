// kestrand.exe: the remote control's controller.
#include "controller/controller_main.h"

int main() {
    return ControllerMain(GetModuleHandleA(nullptr));
}
