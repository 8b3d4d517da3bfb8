// Implements devices.h.
#include "platform/calls/kernel/devices.h"

#include <string>

#include "platform/base/ascii.h"

namespace layer {

namespace {

// Exactly "COM" and one digit 1 to 9: "COM10" and "COM0" are not serial names. Expects upper case.
bool IsComName(const std::string& upper) {
    return upper.size() == 4 && upper.compare(0, 3, "COM") == 0 && upper[3] >= '1' &&
           upper[3] <= '9';
}

std::string StripDevicePrefix(std::string_view name) {
    if (name.size() > 4 && name.substr(0, 4) == "\\\\.\\")
        return UpperAscii(name.substr(4));
    return UpperAscii(name);
}

}  // namespace

// Any name with the "\\.\" prefix counts as a device, even an unknown one, which OpenDevice then
// fails with ERROR_FILE_NOT_FOUND.
bool IsDeviceName(std::string_view name) {
    if (name.size() > 4 && name.substr(0, 4) == "\\\\.\\")
        return true;
    return IsComName(UpperAscii(name));
}

HANDLE OpenDevice(std::string_view name, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags) {
    std::string device = StripDevicePrefix(name);
    if (IsComName(device))
        return OpenSerialDevice(device, access, share, disposition, flags);
    // Matched after upper-casing, so "\\.\kestrand" opens the driver too.
    if (device == "KESTRAND" || device == "KESTRAND.VXD")
        return OpenDriverDevice(device, access, share, disposition, flags);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

}  // namespace layer
