// Any bytes as a loaded text file: section and key lookups must stay inside
// the buffer and give the text's own bytes. The first input byte picks the
// names looked up, so that names taken from the text itself are tried too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "src3/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20))
        return 0;
    SIni ini;
    ini.Resize(static_cast<int32_t>(size) + 2);
    if (size)
        std::memcpy(ini.data, data, size);
    ini.data[size] = 0;
    ini.data[size + 1] = 0;

    // Names: fixed ones the programs use, and a short run of the input.
    std::string taken(reinterpret_cast<const char*>(data), size < 8 ? size : 8);
    taken = taken.c_str();
    const char* sections[] = {"Proj", "String", "Language Id", taken.c_str()};
    const char* keys[] = {"Name", "Enable", "", taken.c_str()};
    const char* end = reinterpret_cast<const char*>(ini.data) + ini.size;
    for (const char* section : sections) {
        const char* body = ini.FindSection(section);
        if (body && (body < reinterpret_cast<const char*>(ini.data) || body > end))
            __builtin_trap();
        for (const char* key : keys) {
            SStrA narrow("default");
            if (ini.GetString(narrow, section, key, nullptr) &&
                static_cast<size_t>(narrow.Length()) > size)
                __builtin_trap();
            SStrW wide;
            ini.GetStringW(wide, section, key, "fallback");
        }
    }
    return 0;
}
