// Test hooks (see test_seams.h).
#include "platform/machine/test_seams.h"

#include <cstdlib>

namespace layer {

UINT TestShortenedPeriod(UINT periodMs) {
    const char* text = std::getenv(kTestPeriodVariable);
    if (!text || !*text)
        return periodMs;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || text[0] == '-' || value == 0 || value >= periodMs)
        return periodMs;
    return static_cast<UINT>(value);
}

}  // namespace layer

namespace layer {

std::filesystem::path SerialByIdFolder() {
    const char* folder = std::getenv(kTestSerialByIdVariable);
    return folder && *folder ? std::filesystem::path(folder) : "/dev/serial/by-id";
}

}  // namespace layer
