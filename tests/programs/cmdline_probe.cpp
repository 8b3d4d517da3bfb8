// A program that reports how it was started, for the command-line and
// process tests:
//
//   cmdline_probe [exit=N] [until=FILE] [env=NAME]... ...
//
// Prints three lines: the command line it sees (GetCommandLineW, in UTF-8),
// its current folder (a drive path), and "carried=yes" or "carried=no":
// whether the variable that carried its command line is still in its
// environment afterwards. Then a line NAME=VALUE for each env=NAME, as
// GetEnvironmentVariableA reads it ("NAME unset" when it is not set). With
// until=FILE it then waits (up to a minute) for FILE (a drive path) to exist;
// it exits with N (default 0).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/win32.h"

int main(int argc, char** argv) {
    std::string line = layer::WideToUtf8(GetCommandLineW());
    char16_t folder[4096] = {};
    std::string where;
    if (GetCurrentDirectoryW(4096, folder))
        where = layer::WideToUtf8(folder);
    else {
        char narrow[4096] = {};
        GetCurrentDirectoryA(sizeof narrow, narrow);
        where = narrow;
    }
    std::printf("%s\n%s\ncarried=%s\n", line.c_str(), where.c_str(),
                std::getenv("KESTRAND_COMMAND_LINE") ? "yes" : "no");
    std::fflush(stdout);

    int code = 0;
    std::string until;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("exit=", 0) == 0)
            code = std::atoi(arg.c_str() + 5);
        else if (arg.rfind("until=", 0) == 0)
            until = arg.substr(6);
        else if (arg.rfind("env=", 0) == 0) {
            std::string name = arg.substr(4);
            char value[4096];
            if (GetEnvironmentVariableA(name.c_str(), value, sizeof value))
                std::printf("%s=%s\n", name.c_str(), value);
            else
                std::printf("%s unset\n", name.c_str());
        }
    }
    std::fflush(stdout);
    if (!until.empty()) {
        auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (GetFileAttributesA(until.c_str()) == INVALID_FILE_ATTRIBUTES &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return code;
}
