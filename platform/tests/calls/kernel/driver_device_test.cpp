// The simulated driver: its devices on both families and its four requests,
// answered from the machine's driver state.
#include "platform/calls/kernel/driver_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunDesk;
using testing_support::TempMachine;

// These are consecutive CTL_CODE values, functions 0x900 to 0x903 on FILE_DEVICE_UNKNOWN,
// buffered, any access. The static_assert pins one of them, and the others follow in steps of 4
// because the macro shifts the function left by two bits.
constexpr DWORD START = 0x222400, STOP = 0x222404, PORT_IO = 0x222408, READ_MODEL = 0x22240C;
static_assert(CTL_CODE(FILE_DEVICE_UNKNOWN, 0x902, METHOD_BUFFERED, FILE_ANY_ACCESS) == PORT_IO);

// An NT machine whose KESTRAND service runs.
class DriverMachine : public TempMachine {
  public:
    DriverMachine() {
        fs::create_directories(C("Kestrand"));
        std::ofstream(C("Kestrand/Kestrand.sys")) << "driver";
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        service_ = CreateServiceW(manager, u"KESTRAND", u"KESTRAND", SERVICE_ALL_ACCESS,
                                  SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                  u"C:\\Kestrand\\Kestrand.sys", nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
        CloseServiceHandle(manager);
        EXPECT_TRUE(StartServiceA(service_, 0, nullptr));
    }
    ~DriverMachine() { CloseServiceHandle(service_); }
    // Once this succeeds, new opens of the NT device fail, but handles that are already open still
    // work.
    void Stop() {
        SERVICE_STATUS status;
        EXPECT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
    }

  private:
    SC_HANDLE service_ = nullptr;
};

// The share mode is 0, yet the test below shows that a second open of the device still succeeds
// while the first handle is held.
HANDLE OpenNt() {
    return CreateFileA("\\\\.\\KESTRAND", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
// Asks for no access, CREATE_NEW and delete-on-close, which is how a 9x program loads a VxD. The
// 9x test shows that the file is found in the current folder, with case ignored.
HANDLE OpenVxd() {
    return CreateFileA("\\\\.\\KESTRAND.VXD", 0, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE,
                       nullptr);
}

// Put and Get copy four bytes in the host's byte order. The caller must keep offset plus 4 within
// the block, because neither function checks it.
void Put(std::vector<BYTE>& block, size_t offset, DWORD v) {
    std::memcpy(block.data() + offset, &v, 4);
}
DWORD Get(const std::vector<BYTE>& block, size_t offset) {
    DWORD v;
    std::memcpy(&v, block.data() + offset, 4);
    return v;
}

// The blocks as the controller fills them.
std::vector<BYTE> PortIoBlock() {
    // A 24-byte block: five DWORDs go in at offsets 0 to 16, and the driver writes its answer at
    // offset 20. Offset 8 is the address that a later test changes to reach another answer.
    std::vector<BYTE> b(24, 0);
    Put(b, 0, 5);
    Put(b, 4, 0xCF8);
    Put(b, 8, 0x80008898);
    Put(b, 12, 2);
    Put(b, 16, 0xCFC);
    return b;
}
std::vector<BYTE> ReadModelBlock() {
    // A 104-byte block. The value 40 at offset 16 is where the driver writes the model text, which
    // leaves 64 bytes: room for 63 characters and the terminator. Moving it to 44 makes the
    // request fail.
    std::vector<BYTE> b(104, 0);
    Put(b, 0, 0x9610);
    Put(b, 4, 12);
    Put(b, 16, 40);
    Put(b, 32, 1);
    return b;
}

// The same buffer serves as input and output, as a buffered request expects. A null block or an
// empty vector sends a null pointer with size 0, and the returned byte count is dropped.
BOOL Send(HANDLE h, DWORD code, std::vector<BYTE>* block) {
    DWORD returned = 0;
    void* buffer = block && !block->empty() ? block->data() : nullptr;
    DWORD size = block ? static_cast<DWORD>(block->size()) : 0;
    return DeviceIoControl(h, code, buffer, size, buffer, size, &returned, nullptr);
}

// Keeps only the fields of the journal entries whose kind is "driver", in journal order.
std::vector<std::vector<std::string>> DriverLines(const TempMachine& machine) {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : layer::ReadJournal(machine.Paths().JournalFile()))
        if (e.kind == "driver")
            out.push_back(e.fields);
    return out;
}

TEST(Driver, TheNtDeviceOpensOnlyWhileItsServiceRuns) {
    DriverMachine machine;
    HANDLE first = OpenNt();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // A second controller opens it before it finds the first and leaves.
    HANDLE second = OpenNt();
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    // The second handle is a full handle: it takes a request before it is closed.
    EXPECT_TRUE(Send(second, START, nullptr));
    EXPECT_TRUE(CloseHandle(second));

    machine.Stop();
    // Once the service has stopped, the device name is gone and a new open reports file not found.
    EXPECT_EQ(OpenNt(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A handle opened before the stop still reaches the driver.
    EXPECT_TRUE(Send(first, STOP, nullptr));
    EXPECT_TRUE(CloseHandle(first));
    // The 9x name means nothing on this family.
    EXPECT_EQ(OpenVxd(), INVALID_HANDLE_VALUE);
}

TEST(Driver, TheVxdLoadsFromTheCurrentFolderOn9x) {
    TempMachine machine(testing_support::Family9x());
    fs::create_directories(machine.C("Kestrand"));
    fs::current_path(machine.C("Kestrand"));
    EXPECT_EQ(OpenVxd(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // The file is created only after the first open has failed, and under a name whose case
    // differs from the one opened.
    std::ofstream(machine.C("Kestrand/KESTRAND.VXD")) << "vxd";  // names ignore case
    HANDLE a = OpenVxd();
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    HANDLE b = OpenVxd();
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    std::vector<BYTE> block = ReadModelBlock();
    EXPECT_TRUE(Send(b, READ_MODEL, &block));
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_TRUE(CloseHandle(b));
    // The NT device is not there on this family.
    EXPECT_EQ(OpenNt(), INVALID_HANDLE_VALUE);

    // Each of the two handles adds one open line and one close line to the journal.
    const auto lines = DriverLines(machine);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), std::vector<std::string>{"open", "KESTRAND.VXD"}),
        2);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), std::vector<std::string>{"close", "KESTRAND.VXD"}),
        2);
}

TEST(Driver, AnswersTheFourRequestsFromTheMachineState) {
    DriverMachine machine;
    HANDLE h = OpenNt();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    // A fresh machine: model unknown, not blocked.
    std::vector<BYTE> model = ReadModelBlock();
    // A nonzero byte after the first text byte shows that the driver zeroes the text and does not
    // just write a terminator.
    model[41] = 'x';
    ASSERT_TRUE(Send(h, READ_MODEL, &model));
    EXPECT_EQ(model[40], 0);
    EXPECT_EQ(model[41], 0);

    // The model as another process (desk) sets it, trailing spaces kept.
    const std::string known = "Pellamorra QX417     ";
    ASSERT_EQ(RunDesk({"hw", "model", known}).exitCode, 0);
    const std::string longest(63, 'M');
    ASSERT_EQ(RunDesk({"hw", "model", longest}).exitCode, 0);
    model = ReadModelBlock();
    ASSERT_TRUE(Send(h, READ_MODEL, &model));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&model[40])), longest);
    EXPECT_EQ(Get(model, 0), 0x9610u);  // the rest of the block comes back as sent
    // Setting a shorter model after the 63-character one must read back without the longer model's
    // tail, even though each request starts from a freshly built block.
    ASSERT_EQ(RunDesk({"hw", "model", known}).exitCode, 0);
    model = ReadModelBlock();
    ASSERT_TRUE(Send(h, READ_MODEL, &model));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&model[40])), known);

    struct Case {
        const char* block;
        DWORD answer;
    };
    // Block on answers 0x20 and off answers 0. The second "on" shows that the switch turns back on
    // after being off.
    for (const Case& c : {Case{"on", 0x20}, Case{"off", 0}, Case{"on", 0x20}}) {
        SCOPED_TRACE(c.block);
        ASSERT_EQ(RunDesk({"hw", "block", c.block}).exitCode, 0);
        std::vector<BYTE> port = PortIoBlock();
        // A marker in the answer slot shows that the driver really writes offset 20 instead of
        // leaving it as it was.
        Put(port, 20, 0xDEADBEEF);
        ASSERT_TRUE(Send(h, PORT_IO, &port));
        EXPECT_EQ(Get(port, 20), c.answer);
    }
    // Another address of the bus answers all ones.
    std::vector<BYTE> other = PortIoBlock();
    Put(other, 8, 0x80000000);
    ASSERT_TRUE(Send(h, PORT_IO, &other));
    EXPECT_EQ(Get(other, 20), 0xFFFFFFFFu);

    EXPECT_TRUE(Send(h, START, nullptr));
    EXPECT_TRUE(Send(h, STOP, nullptr));

    const auto lines = DriverLines(machine);
    auto has = [&](std::vector<std::string> fields) {
        return std::find(lines.begin(), lines.end(), fields) != lines.end();
    };
    EXPECT_TRUE(has({"IOCTL_START_RECEIVER", "reception on"}));
    EXPECT_TRUE(has({"IOCTL_STOP_RECEIVER", "reception off"}));
    // The journal prints each port answer as eight hex digits with a 0x prefix.
    EXPECT_TRUE(has({"IOCTL_PORT_IO", "0x00000020"}));
    EXPECT_TRUE(has({"IOCTL_PORT_IO", "0x00000000"}));
    EXPECT_TRUE(has({"IOCTL_READ_MODEL", known}));
    EXPECT_TRUE(CloseHandle(h));
}

TEST(Driver, FailSwitchWrongSizesAndStrangeRequestsFail) {
    DriverMachine machine;
    HANDLE h = OpenNt();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    struct Case {
        const char* name;
        DWORD code;
        std::vector<BYTE> block;
        DWORD error;  // with fail off
    };
    std::vector<BYTE> badModel = ReadModelBlock();
    Put(badModel, 16, 44);
    const std::vector<Case> cases = {
        {"start", START, {}, ERROR_SUCCESS},
        {"stop", STOP, {}, ERROR_SUCCESS},
        {"port io", PORT_IO, PortIoBlock(), ERROR_SUCCESS},
        {"read model", READ_MODEL, ReadModelBlock(), ERROR_SUCCESS},
        {"start with a buffer", START, std::vector<BYTE>(4), ERROR_INVALID_PARAMETER},
        {"port io short", PORT_IO, std::vector<BYTE>(20), ERROR_INVALID_PARAMETER},
        {"port io long", PORT_IO, std::vector<BYTE>(104), ERROR_INVALID_PARAMETER},
        {"read model short", READ_MODEL, std::vector<BYTE>(24), ERROR_INVALID_PARAMETER},
        {"read model misplaced text", READ_MODEL, badModel, ERROR_INVALID_PARAMETER},
        {"unknown code", 0x222410, {}, ERROR_INVALID_FUNCTION},
    };
    // The "off" pass comes first and checks each case's own error. With fail on, every case fails
    // with ERROR_GEN_FAILURE, even the valid ones, and that code is the "error 31" looked for in
    // the journal.
    for (const char* fail : {"off", "on"}) {
        ASSERT_EQ(RunDesk({"hw", "fail", fail}).exitCode, 0);
        const bool failing = std::string(fail) == "on";
        // Each case is copied because Send may overwrite the block through its pointer, and the
        // "on" pass needs the blocks as they were built.
        for (Case c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", fail " + fail);
            const DWORD expected = failing ? ERROR_GEN_FAILURE : c.error;
            // On success, GetLastError is not checked, since a successful call need not set it.
            EXPECT_EQ(Send(h, c.code, &c.block), expected == ERROR_SUCCESS ? TRUE : FALSE);
            if (expected != ERROR_SUCCESS) {
                EXPECT_EQ(GetLastError(), expected);
            }
        }
    }
    const auto lines = DriverLines(machine);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::vector<std::string>{"IOCTL_START_RECEIVER", "error 31"}),
              lines.end());

    // Only the driver's handles take requests.
    EXPECT_FALSE(DeviceIoControl(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7777)), START,
                                 nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseHandle(h));
    // A handle that has been closed is refused the same way as a value that was never a handle.
    EXPECT_FALSE(DeviceIoControl(h, START, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
