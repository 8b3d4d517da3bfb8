// The product's kernel driver, simulated: the device "\\.\KESTRAND" of the
// kernel-driver service KESTRAND on the NT family (openable while the service
// runs), and the dynamic VxD "\\.\KESTRAND.VXD" on the 9x family (loaded from
// Kestrand.vxd in the current folder for as long as a handle is open). Any
// number of handles may be open at once.
//
// It answers four requests (DeviceIoControl) from the machine's driver state,
// kept in the devices file (machine/driver_state.h) and changed with
// `desk hw`:
//
//   driver<TAB>model<TAB>TEXT    the notebook's model text (UTF-8, at most 63
//                                bytes in the OEM code page); none: empty
//   driver<TAB>block<TAB>on|off  the hardware bit that forbids reception
//   driver<TAB>fail<TAB>on|off   every request fails (ERROR_GEN_FAILURE)
//
//   0x222400 start reception, 0x222404 stop reception: no buffers.
//   0x222408 port I/O, 24 bytes in and out: entries (operation, port, value)
//     (5, 0xCF8, 0x80008898) then (2, 0xCFC, -): the value of the second
//     entry (offset 20) is answered, 0x20 while blocked, else 0. Another
//     address reads 0xFFFFFFFF, as a bus answers where nothing is.
//   0x22240C read model, 104 bytes in and out, 0x9610 at offset 0 and the
//     text area's offset 40 at offset 16: the model text, zero-terminated,
//     at offset 40.
//
// A buffer of another size or a malformed block fails with
// ERROR_INVALID_PARAMETER, an unknown code with ERROR_INVALID_FUNCTION.
// Journal lines (kind `driver`): `open NAME` / `close NAME` for each handle,
// `IOCTL_START_RECEIVER reception on`, `IOCTL_STOP_RECEIVER reception off`,
// `IOCTL_PORT_IO 0x%08X` (the answer), `IOCTL_READ_MODEL TEXT`, and for a
// failed open or request `error N` in place of the answer.
#pragma once

#include <memory>

#include "platform/calls/kernel/win_base.h"
#include "platform/machine/driver_state.h"

namespace layer {

class KernelObject;

// True for a handle of the driver's devices, the one kind that answers
// device-control requests.
bool IsDriverHandle(const std::shared_ptr<KernelObject>& object);
// Answers one request on a driver handle (DeviceIoControl, calls/kernel/win_ioctl.cpp)
// and journals it; a refusal carries the platform's error code.
Status AnswerDriverRequest(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                           DWORD* returned, bool overlapped);

}  // namespace layer
