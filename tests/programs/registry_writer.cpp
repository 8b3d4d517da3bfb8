// A process that writes numbered registry values and reports each one, for
// the registry's crash and concurrency tests:
//
//   registry_writer PREFIX COUNT DATA
//
// Sets HKLM\Software\Kestrand\Writes\PREFIX<i> = DATA (REG_DWORD) for i from 0
// to COUNT-1, and after each write has returned ERROR_SUCCESS prints "<i>" on
// a line of its own (one write(2), unbuffered) before starting the next.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/calls/advapi/win_registry.h"

namespace {

std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: registry_writer PREFIX COUNT DATA\n");
        return 2;
    }
    const std::string prefix = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    const DWORD data = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10));
    HKEY key = nullptr;
    if (LONG rc = RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Kestrand\\Writes", &key);
        rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "registry_writer: cannot create the key: %d\n", static_cast<int>(rc));
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        std::u16string name = Wide(prefix + std::to_string(i));
        LONG rc = RegSetValueExW(key, name.c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&data), sizeof data);
        if (rc != ERROR_SUCCESS) {
            std::fprintf(stderr, "registry_writer: write %ld failed: %d\n", i,
                         static_cast<int>(rc));
            return 1;
        }
        std::string line = std::to_string(i) + "\n";
        if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return 1;
    }
    RegCloseKey(key);
    return 0;
}
