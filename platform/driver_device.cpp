// Placeholder until the simulated driver lands.
#include "platform/devices.h"

namespace layer {

HANDLE OpenDriverDevice(std::string_view, DWORD, DWORD, DWORD, DWORD) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

}  // namespace layer
