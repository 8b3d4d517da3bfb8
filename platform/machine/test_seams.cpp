// Test hooks (see test_seams.h).
#include "platform/machine/test_seams.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace layer {

// The variable replaces the period only when it is a whole positive decimal below periodMs. For
// example, with a period of 1000, "50" gives 50, while "2000", "0", "-5" or "50ms" keep 1000.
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

// It sleeps only for a whole number from 1 to 10000 ms. Anything else returns at once.
void TestDelayAfterNoWindow() {
    const char* text = std::getenv(kTestNoWindowDelayVariable);
    if (!text || !*text || text[0] == '-')
        return;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value == 0 || value > 10000)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(value));
}

}  // namespace layer

namespace layer {

std::filesystem::path SerialByIdFolder() {
    const char* folder = std::getenv(kTestSerialByIdVariable);
    // An empty variable counts as unset.
    return folder && *folder ? std::filesystem::path(folder) : "/dev/serial/by-id";
}

}  // namespace layer
