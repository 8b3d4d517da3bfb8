// Implements driver_access.h.
#include "controller/driver_access.h"

#include <cstring>

#include "src3/family.h"
#include "src3/file.h"

// sizeof is 22, the 21 visible characters plus the terminator, and DetectModel compares all 22.
const char KNOWN_MODEL_STRING[] = "Pellamorra QX417     ";
// Set by LoadDriver and reset to invalid by UnloadDriver after closing.
HANDLE driverHandle = INVALID_HANDLE_VALUE;
int modelCode = 0;
SStrW driverServiceName(u"KESTRAND");

namespace {

// Up to three install-and-open rounds, each failed open followed by a one-second sleep, so about
// three seconds at most.
constexpr int LOAD_ATTEMPTS = 3;
constexpr DWORD LOAD_RETRY_MS = 1000;

// Offsets of the two request blocks.
constexpr size_t PORT_IO_BLOCK = 24;
// The answer is the little-endian word in bytes 20..23, the last four of the 24-byte block.
constexpr size_t PORT_IO_ANSWER = 20;
constexpr size_t MODEL_BLOCK = 104;
constexpr size_t MODEL_TEXT = 40;
// 40 + 64 = 104, so the text area ends exactly at the end of the model block.
constexpr size_t MODEL_TEXT_BYTES = 64;
constexpr DWORD BLOCKING_BIT = 0x20;

// Little-endian whatever the host order: 0x9610 is stored as bytes 10 96 00 00.
void PutU32(BYTE* block, size_t offset, DWORD value) {
    for (int i = 0; i < 4; ++i)
        block[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

// The inverse of PutU32: it shifts in byte 3 first and byte 0 last.
DWORD GetU32(const BYTE* block, size_t offset) {
    DWORD value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | block[offset + i];
    return value;
}

// One buffer serves as both input and output, so the driver's answer overwrites the request in
// place; the returned byte count is not used.
bool SendRequest(DWORD code, BYTE* block, DWORD size) {
    DWORD returned = 0;
    return DeviceIoControl(driverHandle, code, block, size, block, size, &returned, nullptr);
}

void WarnNotLoaded(LPCSTR text) {
    MessageBoxA(nullptr, text, "Kestrand", MB_OK | MB_ICONWARNING);
}

}  // namespace

bool InstallDriverService() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return false;
    SC_HANDLE service = OpenServiceW(manager, driverServiceName.Text(), SERVICE_ALL_ACCESS);
    if (!service) {
        SStrW path;
        // The driver file is expected in the program folder, named after the service with ".sys".
        path.Format(u"%s\\%s.sys", GetProgramFolder().Text(), driverServiceName.Text());
        service = CreateServiceW(manager, driverServiceName.Text(), driverServiceName.Text(),
                                 SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                 SERVICE_ERROR_NORMAL, path.Text(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
        if (!service) {
            CloseServiceHandle(manager);
            return false;
        }
    }
    // A service that already runs refuses the start; that is no failure.
    StartServiceA(service, 0, nullptr);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return true;
}

void RemoveDriverService() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return;
    SC_HANDLE service = OpenServiceW(manager, driverServiceName.Text(), SERVICE_ALL_ACCESS);
    if (service) {
        SERVICE_STATUS status;
        // The stop's result is ignored; the delete is requested whether or not the stop succeeded.
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

bool LoadDriver() {
    // On the 9x family no service is involved: the VxD is opened directly, and the delete-on-close
    // flag lets it unload when the handle closes.
    if (SIsWin9x()) {
        driverHandle = CreateFileA("\\\\.\\KESTRAND.VXD", 0, 0, nullptr, CREATE_NEW,
                                   FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (driverHandle != INVALID_HANDLE_VALUE)
            return true;
        WarnNotLoaded("Can not load driver Kestrand.vxd");
        return false;
    }
    for (int attempt = 0; attempt < LOAD_ATTEMPTS; ++attempt) {
        // A failed install ends at once, with no retry and no warning box.
        if (!InstallDriverService())
            return false;
        driverHandle = CreateFileA("\\\\.\\KESTRAND", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (driverHandle != INVALID_HANDLE_VALUE)
            return true;
        Sleep(LOAD_RETRY_MS);
    }
    WarnNotLoaded("Can not load driver Kestrand.sys");
    return false;
}

void UnloadDriver() {
    if (driverHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(driverHandle);
        driverHandle = INVALID_HANDLE_VALUE;
    }
    if (!SIsWin9x())
        RemoveDriverService();
}

void DetectModel() {
    // Only a recognised model is remembered; an unrecognised one leaves 0, so a later call would
    // ask again.
    if (modelCode != 0)
        return;
    BYTE block[MODEL_BLOCK];
    std::memset(block, 0, sizeof block);
    PutU32(block, 0, 0x9610);
    PutU32(block, 4, 12);
    PutU32(block, 16, MODEL_TEXT);
    PutU32(block, 32, 1);
    // The result is ignored; after a failed request the zeroed text area cannot match the model
    // string, so modelCode stays 0.
    SendRequest(IOCTL_READ_MODEL, block, sizeof block);
    // Compared within the block's text area only, terminator included: a
    // driver that fills all 64 bytes cannot lead the compare past the block.
    const char* text = reinterpret_cast<const char*>(block + MODEL_TEXT);
    static_assert(sizeof KNOWN_MODEL_STRING <= MODEL_TEXT_BYTES);
    if (std::memcmp(text, KNOWN_MODEL_STRING, sizeof KNOWN_MODEL_STRING) == 0)
        modelCode = KNOWN_MODEL_CODE;
}

bool IsReceptionBlocked() {
    if (modelCode != KNOWN_MODEL_CODE)
        return false;
    // Zeroed first, and a request that fails reads as "not blocked", as for a
    // model that is not known: the answer field is never read unset.
    BYTE block[PORT_IO_BLOCK];
    std::memset(block, 0, sizeof block);
    PutU32(block, 0, 5);
    PutU32(block, 4, 0xCF8);
    PutU32(block, 8, 0x80008898);
    PutU32(block, 12, 2);
    PutU32(block, 16, 0xCFC);
    if (!SendRequest(IOCTL_PORT_IO, block, sizeof block))
        return false;
    // Reception is blocked when bit 0x20 of the answer is set: 0x20 gives true, 0x1F false.
    return (GetU32(block, PORT_IO_ANSWER) & BLOCKING_BIT) != 0;
}

void SendStartRequest() {
    // Neither request carries a buffer, and the result is not checked.
    SendRequest(IOCTL_START_RECEIVER, nullptr, 0);
}

void SendStopRequest() {
    SendRequest(IOCTL_STOP_RECEIVER, nullptr, 0);
}
