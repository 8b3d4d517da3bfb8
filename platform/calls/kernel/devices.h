// Device names ("\\.\COM1", "COM1", "\\.\KESTRAND", "\\.\KESTRAND.VXD"):
// CreateFileA/W hand every such name here, and each family of devices opens
// its own objects.
//
// Tested through driver_device_test.cpp and win_comm_test.cpp.
#pragma once

#include <string_view>

#include "platform/calls/kernel/win_base.h"

namespace layer {

// True for names CreateFile must treat as devices rather than files.
bool IsDeviceName(std::string_view name);
// Opens a device by its name as the program wrote it (narrow text).
HANDLE OpenDevice(std::string_view name, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// Serial ports COM1..COM9: name without the "\\.\" prefix, upper case.
HANDLE OpenSerialDevice(std::string_view comName, DWORD access, DWORD share, DWORD disposition,
                        DWORD flags);
// The product's driver: "KESTRAND" or "KESTRAND.VXD", upper case.
HANDLE OpenDriverDevice(std::string_view deviceName, DWORD access, DWORD share, DWORD disposition,
                        DWORD flags);

}  // namespace layer
