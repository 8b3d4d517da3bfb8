// Device-control requests (see win_ioctl.h). The platform hands a request to
// the driver behind the handle; here the one driver is the simulated one
// (calls/kernel/driver_device.h), and every other handle (files, ports, pipes)
// has no driver to answer: ERROR_INVALID_FUNCTION.
#include "platform/calls/kernel/win_ioctl.h"

#include "platform/calls/kernel/driver_device.h"
#include "platform/calls/kernel/handles.h"

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    DWORD ignored = 0;
    DWORD* returned = bytesReturned ? bytesReturned : &ignored;
    *returned = 0;
    auto object = layer::LookupHandle(device);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!layer::IsDriverHandle(object)) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    layer::Status answered =
        layer::AnswerDriverRequest(code, in, inSize, out, outSize, returned, overlapped != nullptr);
    SetLastError(answered.code());
    return answered ? TRUE : FALSE;
}
