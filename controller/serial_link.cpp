// Implements serial_link.h.
#include "controller/serial_link.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "controller/controller_state.h"
#include "src3/family.h"
#include "src3/registry.h"

namespace {

const WCHAR NT_PORT_KEY[] = u"SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0501";
const char WIN9X_PORT_KEY[] = "Enum\\ACPI\\*PNP0501\\0";
constexpr DWORD PURGE_BOTH = PURGE_TXCLEAR | PURGE_RXCLEAR;
// A wait that fails at once is retried after this pause, so a port that
// keeps failing costs no processor time.
constexpr auto FAILED_WAIT_PAUSE = std::chrono::milliseconds(100);
// How often a stop repeats its wake-up while the reader has not ended.
constexpr DWORD STOP_WAKE_INTERVAL_MS = 50;

void Warn(LPCSTR text) {
    MessageBoxA(mainWindow, text, productName.Text(), MB_OK | MB_ICONEXCLAMATION);
}

// The port's name as the open call takes it, such as COM1.
bool FindPortName(SStrA& name) {
    if (SIsWin9x()) {
        if (!SRegReadStringA(HKEY_LOCAL_MACHINE, WIN9X_PORT_KEY, "PORTNAME", name)) {
            Warn("This program can not work on this computer.");
            return false;
        }
        return true;
    }
    SStrW instance;
    if (!SRegEnumSubKey(NT_PORT_KEY, 0, instance))
        return false;
    SStrW key;
    key.Format(u"%s\\%s\\Device Parameters", NT_PORT_KEY, instance.Text());
    SStrW wideName;
    if (!SRegReadString(HKEY_LOCAL_MACHINE, key.Text(), u"PortName", wideName))
        return false;
    name.Assign(wideName);
    return true;
}

// The port as GatherFrame sees it.
struct CommPort {
    HANDLE handle;
    DWORD Queued() {
        COMSTAT status;
        std::memset(&status, 0, sizeof status);
        DWORD errors = 0;
        ClearCommError(handle, &errors, &status);
        return status.cbInQue;
    }
    DWORD Read(BYTE* to, DWORD count) {
        DWORD got = 0;
        if (!ReadFile(handle, to, count, &got, nullptr))
            return 0;
        return got;
    }
    DWORD Now() { return timeGetTime(); }
};

// The reader's thread and what ends it.
HANDLE readerThread = nullptr;
std::atomic<bool> readerStopping{false};
std::mutex pauseLock;
std::condition_variable pauseWake;

void PauseAfterFailedWait() {
    std::unique_lock<std::mutex> lock(pauseLock);
    pauseWake.wait_for(lock, FAILED_WAIT_PAUSE, [] { return readerStopping.load(); });
}

void ShowInTitle(const Frame& frame) {
    std::memmove(frameHistory, frameHistory + 3, 9);
    std::memcpy(frameHistory + 9, frame.bytes, 3);
    SStrA title;
    SStrA group;
    for (int at = 0; at < 12; at += 3) {
        group.Format("[%02X][%02X][%02X]=", frameHistory[at], frameHistory[at + 1],
                     frameHistory[at + 2]);
        title.Append(group.Text(), nullptr);
    }
    SetWindowTextA(mainWindow, title.Text());
}

}  // namespace

bool OpenSerialPort() {
    SStrA name;
    if (!FindPortName(name))
        return false;
    portHandle = CreateFileA(name.Text(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
    if (portHandle == INVALID_HANDLE_VALUE) {
        Warn("The COM port can not be opened!");
        return false;
    }
    DCB control;
    std::memset(&control, 0, sizeof control);
    control.DCBlength = sizeof control;
    // A failed query leaves a zero-filled block, which must not be applied.
    if (GetCommState(portHandle, &control)) {
        control.BaudRate = CBR_38400;
        control.ByteSize = 8;
        SetCommState(portHandle, &control);
    }
    return true;
}

DWORD WINAPI SerialReaderThread(LPVOID) {
    CommPort port{portHandle};
    PurgeComm(port.handle, PURGE_BOTH);
    SetCommMask(port.handle, EV_RXCHAR);
    while (!readerStopping.load()) {
        DWORD events = 0;
        if (!WaitCommEvent(port.handle, &events, nullptr)) {
            PauseAfterFailedWait();
            continue;
        }
        if (readerStopping.load())
            break;
        DWORD queued = port.Queued();
        if (!(events & EV_RXCHAR) || queued == 0)
            continue;
        Frame frame;
        if (GatherFrame(port, queued, frame) > 0 && !readerStopping.load())
            DecodeFrame(frame);
        // Whatever came beyond the frame, or after its window, is dropped.
        PurgeComm(port.handle, PURGE_BOTH);
    }
    return 0;
}

bool StartSerialReader() {
    if (readerThread)
        return true;
    readerStopping.store(false);
    DWORD id = 0;
    readerThread = CreateThread(nullptr, 0, SerialReaderThread, nullptr, 0, &id);
    return readerThread != nullptr;
}

void StopSerialReader() {
    if (!readerThread)
        return;
    {
        std::lock_guard<std::mutex> lock(pauseLock);
        readerStopping.store(true);
    }
    pauseWake.notify_all();
    // Changing the event mask wakes a pending wait; it is repeated in case the
    // reader was just about to start a new one. Calls the reader makes on
    // this thread (the debug title) are served while waiting.
    for (;;) {
        SetCommMask(portHandle, 0);
        DWORD result = MsgWaitForMultipleObjects(1, &readerThread, FALSE, STOP_WAKE_INTERVAL_MS,
                                                 QS_SENDMESSAGE);
        if (result == WAIT_OBJECT_0 || result == WAIT_FAILED)
            break;
        if (result == WAIT_OBJECT_0 + 1) {
            MSG message;
            PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
        }
    }
    CloseHandle(readerThread);
    readerThread = nullptr;
}

bool SerialReaderRunning() {
    return readerThread != nullptr;
}

BYTE KeyForFrame(const Frame& frame) {
    for (BYTE b : frame.bytes) {
        if (b == 0x33)
            return VK_PRIOR;
        if (b == 0xCC)
            return VK_NEXT;
    }
    int up = 0;
    int down = 0;
    for (BYTE b : frame.bytes) {
        up += (b & 0x33) == 0x33;
        down += (b & 0xCC) == 0xCC;
    }
    if (up > down)
        return VK_PRIOR;
    if (down > up)
        return VK_NEXT;
    return 0;
}

void DecodeFrame(const Frame& frame) {
    if (debugView)
        ShowInTitle(frame);
    BYTE key = KeyForFrame(frame);
    if (key)
        InjectKey(key);
}

void InjectKey(BYTE virtualKey) {
    keybd_event(virtualKey, 0, 0, 0);
    keybd_event(virtualKey, 0, KEYEVENTF_KEYUP, 0);
}
