// Implements family.h.
#include "src3/family.h"

#include <atomic>
#include <cstring>

namespace {

// -1 means the system has not been asked yet; any other value is the cached platform id.
std::atomic<int> platformId{-1};

int QueryPlatformId() {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    GetVersionExA(&info);  // a failed query leaves id 0, which means wide calls
    return static_cast<int>(info.dwPlatformId);
}

}  // namespace

bool SIsWin9x() {
    // The first call queries and caches the id; threads racing here may each query and store the
    // answer.
    int id = platformId.load(std::memory_order_acquire);
    if (id < 0) {
        id = QueryPlatformId();
        platformId.store(id, std::memory_order_release);
    }
    return id == VER_PLATFORM_WIN32_WINDOWS;
}

// The next SIsWin9x call asks the system again.
void SRefreshFamily() {
    platformId.store(-1, std::memory_order_release);
}
