// Device-control requests (DeviceIoControl) and the codes' layout.
// Tested through driver_device_test.cpp.
#pragma once

#include "platform/calls/kernel/win_base.h"
#include "platform/calls/kernel/win_files.h"

#define FILE_DEVICE_UNKNOWN 0x00000022
#define METHOD_BUFFERED 0
#define FILE_ANY_ACCESS 0
#define CTL_CODE(deviceType, function, method, access) \
    (((deviceType) << 16) | ((access) << 14) | ((function) << 2) | (method))

// Opening "\\.\NAME.VXD" with it loads a dynamic VxD until the handle closes.
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000

// Synchronous only: `overlapped` must be null. The same buffer may be given
// as input and output.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped);
