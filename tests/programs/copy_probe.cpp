// A second process for the copy tests: copies FROM to TO (drive paths) with
// CopyFileW, replacing an existing target, and prints "ok" or "error N".
// Exit code 0 when the copy worked, 1 when not, 2 on wrong usage. A test
// kills it in the middle of a copy from a pipe to see what an interrupted
// copy leaves behind.
#include <cstdio>
#include <string>

#include "platform/calls/kernel/win_codepage.h"
#include "platform/win32.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: copy_probe FROM TO\n");
        return 2;
    }
    std::u16string from = layer::Utf8ToWide(argv[1]);
    std::u16string to = layer::Utf8ToWide(argv[2]);
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        std::printf("error %u\n", static_cast<unsigned>(GetLastError()));
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
