// The controller's whole contact with the product's driver: load it at
// start-up (an NT kernel-driver service, or a dynamic VxD on the 9x family),
// tell the hardware when reception starts and stops, ask once for the
// notebook's model, and on the one known model read the status bit that
// forbids reception.
#pragma once

#include "platform/win32.h"
#include "src3/str.h"

// The four requests: device type 0x22, functions 0x900 to 0x903, buffered.
constexpr DWORD IOCTL_START_RECEIVER = 0x222400;
constexpr DWORD IOCTL_STOP_RECEIVER = 0x222404;
constexpr DWORD IOCTL_PORT_IO = 0x222408;
constexpr DWORD IOCTL_READ_MODEL = 0x22240C;

// The model whose status bit is read: sixteen characters and five spaces.
extern const char KNOWN_MODEL_STRING[];
constexpr int KNOWN_MODEL_CODE = 350;

// The open driver device; invalid until LoadDriver succeeds.
extern HANDLE driverHandle;
// 0 until DetectModel recognises the model, then KNOWN_MODEL_CODE.
extern int modelCode;
// Name of the NT service and base name of the driver file.
extern SStrW driverServiceName;

// True when the driver device is open; on failure the user is told (except
// when the service manager cannot be reached) and the controller ends.
bool LoadDriver();
// Closes the device; on the NT family also stops and deletes the service.
void UnloadDriver();
// Asks the driver for the model once and remembers whether it is the known one.
void DetectModel();
// True when the hardware forbids reception; always false on other models.
bool IsReceptionBlocked();
void SendStartRequest();
void SendStopRequest();
// Creates the service when missing (an existing one is used unchanged) and
// asks for a start; true when that could be done.
bool InstallDriverService();
void RemoveDriverService();
