// Serial port tests' helpers: a machine whose COM1 is a pseudo-terminal
// driven from the remote's end as `desk remote` drives it, and the port's
// calls as a program makes them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/machine/pty_remote.h"
#include "platform/machine/serial_device.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"

namespace serial_port_support {

using Status = layer::SerialRemote::Status;

// A machine whose COM1 is a pseudo-terminal.
class PtyMachine : public testing_support::TempMachine {
  public:
    PtyMachine() { EXPECT_TRUE(layer::AssignSerialDevice(Folder(), "COM1", layer::kPtyDevice)); }

    // Acts as the remote: sends `bytes` into the open port's line.
    Status Send(const std::string& bytes) const {
        layer::SerialRemote remote;
        Status s = remote.Connect(Folder(), "COM1");
        return s == Status::kOk ? remote.Send(bytes) : s;
    }
    Status Unplug() const {
        layer::SerialRemote remote;
        Status s = remote.Connect(Folder(), "COM1");
        return s == Status::kOk ? remote.Unplug() : s;
    }
};

inline HANDLE OpenPort(const char* name = "COM1") {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The receive queue's length; ~0 when the call fails.
inline DWORD Queued(HANDLE port) {
    COMSTAT stat;
    DWORD errors = 77;
    if (!ClearCommError(port, &errors, &stat))
        return ~0u;
    EXPECT_EQ(errors, 0u);
    return stat.cbInQue;
}

inline std::string ReadBytes(HANDLE port, DWORD count) {
    std::string out(count, '\0');
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(port, out.data(), count, &done, nullptr)) << GetLastError();
    out.resize(done);
    return out;
}

// One WaitCommEvent on a thread of its own.
struct Waiter {
    explicit Waiter(HANDLE port)
        : thread([this, port] {
              ok = WaitCommEvent(port, &events, nullptr);
              error = GetLastError();
              done = true;
          }) {}
    ~Waiter() {
        if (thread.joinable())
            thread.join();
    }
    DWORD events = 77;
    BOOL ok = FALSE;
    DWORD error = 0;
    std::atomic<bool> done{false};
    std::thread thread;
};

}  // namespace serial_port_support
