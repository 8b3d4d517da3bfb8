// Placeholder until serial ports land.
#include "platform/devices.h"

namespace layer {

HANDLE OpenSerialDevice(std::string_view, DWORD, DWORD, DWORD, DWORD) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

}  // namespace layer
