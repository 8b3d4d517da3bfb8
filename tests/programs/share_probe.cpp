// A second process for the file-sharing tests:
//
//   share_probe hold FILE    opens FILE for reading, denying others' writes,
//                            prints "held" and keeps it open until its
//                            standard input ends
//   share_probe write FILE   opens FILE for writing, sharing everything, and
//                            prints "ok" or "error N"
//
// FILE is a drive path. Exit code 0 when the open worked, 1 when not, 2 on
// wrong usage.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/win32.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: share_probe hold|write FILE\n");
        return 2;
    }
    std::string mode = argv[1];
    bool hold = mode == "hold";
    if (!hold && mode != "write")
        return 2;
    HANDLE file = hold ? CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr)
                       : CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("error %u\n", static_cast<unsigned>(GetLastError()));
        return 1;
    }
    std::printf(hold ? "held\n" : "ok\n");
    std::fflush(stdout);
    if (hold) {
        char buf[256];
        while (read(0, buf, sizeof buf) > 0) {
        }
    }
    CloseHandle(file);
    return 0;
}
