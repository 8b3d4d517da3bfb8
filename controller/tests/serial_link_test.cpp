// The receive path on a real pseudo-terminal port: discovery, decoding into
// injected keys, the debug title, and ending the reader.
#include "controller/serial_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "controller/controller_state.h"
#include "controller/tests/pty_port.h"
#include "platform/machine/pty_remote.h"
#include "platform/machine/serial_device.h"
#include "src3/family.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::TempMachine;
using testing_support::WaitFor;

// One injected key as the journal records it: its virtual-key text and whether it was the release;
// operator== lets EXPECT_EQ compare whole lists of them.
struct Key {
    std::string vk;
    bool up;
    bool operator==(const Key& other) const { return vk == other.vk && up == other.up; }
};

// Reads the whole journal on each call, so the list holds every key since the machine was made;
// the tests compare it against lists that only grow, and count with sizes that only rise.
std::vector<Key> InjectedKeys(const TempMachine& machine) {
    std::vector<Key> keys;
    for (const auto& entry : layer::ReadJournal(machine.Paths().JournalFile())) {
        // Entries of another kind, or with fewer than three fields, are skipped rather than
        // failing the test.
        if (entry.kind != "key" || entry.fields.size() < 3)
            continue;
        EXPECT_EQ(entry.fields[1], "0x00");  // scan code 0, never extended
        // Field 2 holds the flags: "0x2" marks the release and "0x0" the press; anything else
        // fails with its value printed, though the key is still added as a press.
        EXPECT_TRUE(entry.fields[2] == "0x0" || entry.fields[2] == "0x2") << entry.fields[2];
        keys.push_back({entry.fields[0], entry.fields[2] == "0x2"});
    }
    return keys;
}

// Waits as a UI thread does: serving the window's messages, so that the
// reader's title updates (calls this thread serves) go through.
bool PumpUntil(const std::function<bool()>& condition) {
    // The condition is checked before any wait, so one that is already true returns at once
    // without serving a message; after 20 seconds the caller gets false.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // With no handles this waits only on the thread's queue, waking on any input or after 10
        // ms; the inner loop then drains every queued message before checking again.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
    }
    return true;
}

// Flattens every field of every "msgbox" entry into one list, so a warning is found by its text
// whichever field carries it.
std::vector<std::string> MessageBoxTexts(const TempMachine& machine) {
    std::vector<std::string> texts;
    for (const auto& entry : testing_support::JournalEntries(machine, "msgbox"))
        for (const std::string& field : entry.fields)
            texts.push_back(field);
    return texts;
}

// The controller's state as start-up leaves it, with a window of its own.
class ReceivePath : public ::testing::Test {
  protected:
    // Every test starts on an NT-family machine; Enter is called again where a test needs the
    // other family.
    void SetUp() override { Enter(false); }
    void Enter(bool is9x) {
        // The old machine is dropped before the new one is made, and SRefreshFamily runs after, so
        // the controller's family follows the machine now in place.
        machine_.reset();
        machine_ = std::make_unique<TempMachine>(is9x ? testing_support::Family9x()
                                                      : testing_support::FamilyNt());
        SRefreshFamily();
        productName.Assign("Kestrand");
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "Receive Test";
        // Called on every Enter; the class from the first call stays registered, so a repeat
        // leaves the window creation below unaffected.
        RegisterClassA(&windowClass);
        // The window is kept across Enter calls and made only when none is valid; its text is
        // reset to "title", which the tests compare against.
        if (!IsWindow(mainWindow))
            mainWindow = CreateWindowExA(0, "Receive Test", "title", WS_OVERLAPPEDWINDOW, 0, 0, 10,
                                         10, nullptr, nullptr, nullptr, nullptr);
        SetWindowTextA(mainWindow, "title");
        debugView = 0;
        // Debug view off and a zeroed history, so the first debug title starts with three frames
        // of zeros.
        std::fill(std::begin(frameHistory), std::end(frameHistory), 0);
    }
    void TearDown() override {
        // The reader is stopped before the port is closed, and the handle is set back to
        // INVALID_HANDLE_VALUE so the next test starts with no port.
        StopSerialReader();
        if (portHandle != INVALID_HANDLE_VALUE)
            CloseHandle(portHandle);
        portHandle = INVALID_HANDLE_VALUE;
        DestroyWindow(mainWindow);
        mainWindow = nullptr;
        debugView = 0;
        machine_.reset();
        SRefreshFamily();
    }
    const TempMachine& machine() { return *machine_; }
    std::string Title() {
        // 128 characters hold the longest title checked here, 52.
        char text[128] = {};
        GetWindowTextA(mainWindow, text, sizeof text);
        return text;
    }
    // Sends bytes as the remote and waits until `count` keys have come.
    void Send(const std::string& bytes) {
        // Each call connects a remote of its own; waiting for the keys is left to the caller.
        layer::SerialRemote remote;
        ASSERT_EQ(remote.Connect(machine().Folder(), "COM1"), layer::SerialRemote::Status::kOk);
        ASSERT_EQ(remote.Send(bytes), layer::SerialRemote::Status::kOk);
    }

  private:
    std::unique_ptr<TempMachine> machine_;
};

// Each row is one three-byte frame; a row with a virtual key must add one press and one release, a
// row with nullptr nothing.
TEST_F(ReceivePath, DecodeFrameInjectsOneKeyPressPerFrame) {
    struct Case {
        BYTE b0, b1, b2;
        const char* vk;  // nullptr: no key
    } cases[] = {
        {0x33, 0x00, 0x00, "0x21"},  {0xCC, 0x33, 0x00, "0x22"},  {0x00, 0x33, 0xCC, "0x21"},
        {0x3F, 0xCC, 0x00, "0x22"},  {0x37, 0x00, 0x00, "0x21"},  {0xF3, 0x00, 0x00, "0x21"},
        {0x3B, 0x3F, 0xEE, "0x21"},  {0x73, 0xDC, 0xCF, "0x22"},  {0xFF, 0x00, 0x00, nullptr},
        {0x77, 0xDD, 0x00, nullptr}, {0x00, 0x00, 0x00, nullptr},
    };
    std::vector<Key> expected;
    for (const Case& c : cases) {
        DecodeFrame(Frame{{c.b0, c.b1, c.b2}});
        if (c.vk) {
            expected.push_back({c.vk, false});
            expected.push_back({c.vk, true});
        }
        // After every frame the whole journal is compared, so a stray or missing key fails at the
        // row that made it; the message prints the first two bytes in hex with no separator, 0x3B
        // 0x3F as "3b3f".
        EXPECT_EQ(InjectedKeys(machine()), expected) << std::hex << int(c.b0) << int(c.b1);
    }
    // Without debug view neither the history nor the title moves.
    EXPECT_EQ(std::vector<BYTE>(frameHistory, frameHistory + 12), std::vector<BYTE>(12, 0));
    EXPECT_EQ(Title(), "title");
}

// The title shows four frames oldest first, each as three [XX] and an '=', 13 characters each, so
// 4 × 13 = 52.
TEST_F(ReceivePath, DebugViewShowsTheLastFourFramesBeforeTheKey) {
    debugView = 1;
    DecodeFrame(Frame{{0x33, 0, 0}});
    EXPECT_EQ(Title(), "[00][00][00]=[00][00][00]=[00][00][00]=[33][00][00]=");
    // A frame without a key still enters the history, so after five frames only the first, 33 00
    // 00, has dropped out.
    DecodeFrame(Frame{{0xFF, 0, 0}});  // no key, still shown
    DecodeFrame(Frame{{0xCC, 0x01, 0x02}});
    DecodeFrame(Frame{{0xAB, 0xCD, 0xEF}});
    DecodeFrame(Frame{{0x10, 0x20, 0x30}});
    EXPECT_EQ(Title(), "[FF][00][00]=[CC][01][02]=[AB][CD][EF]=[10][20][30]=");
    EXPECT_EQ(Title().size(), 52u);
    EXPECT_EQ(InjectedKeys(machine()).size(), 6u);  // 33, CC 01 02 and AB CD EF
}

TEST_F(ReceivePath, PortDiscoveryAndWarningsOfBothFamilies) {
    struct Case {
        const char* name;
        bool is9x;
        bool attach;
        bool opens;
        const char* warning;  // nullptr: none
    } cases[] = {
        {"nt", false, true, true, nullptr},
        {"9x", true, true, true, nullptr},
        {"nt without the port's keys", false, false, false, nullptr},
        {"9x without PORTNAME", true, false, false, "This program can not work on this computer."},
    };
    // Enter per row, so each case has a fresh machine of its own family and a fresh journal of
    // message boxes.
    for (const Case& c : cases) {
        Enter(c.is9x);
        if (c.attach)
            AttachPtyPort(machine(), c.is9x);
        EXPECT_EQ(OpenSerialPort(), c.opens) << c.name;
        EXPECT_EQ(portHandle != INVALID_HANDLE_VALUE, c.opens) << c.name;
        auto texts = MessageBoxTexts(machine());
        if (c.warning)
            EXPECT_NE(std::find(texts.begin(), texts.end(), c.warning), texts.end()) << c.name;
        else
            EXPECT_TRUE(texts.empty()) << c.name;
        // An opened port must be set to 38400 baud and 8-bit bytes; it is closed here so the next
        // row starts without one.
        if (portHandle != INVALID_HANDLE_VALUE) {
            DCB control{};
            control.DCBlength = sizeof control;
            ASSERT_TRUE(GetCommState(portHandle, &control));
            EXPECT_EQ(control.BaudRate, 38400u);
            EXPECT_EQ(control.ByteSize, 8);
            CloseHandle(portHandle);
            portHandle = INVALID_HANDLE_VALUE;
        }
    }
}

// A port instance key with no Device Parameters under it, on a machine with no port attached:
// discovery gives up with no message box.
TEST_F(ReceivePath, NtInstanceWithoutDeviceParametersFailsSilently) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE,
                            u"SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\1", &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_FALSE(OpenSerialPort());
    EXPECT_TRUE(MessageBoxTexts(machine()).empty());
}

TEST_F(ReceivePath, APortThatCannotBeOpenedIsSaid) {
    AttachPtyPort(machine());
    // Discovery finds the port, but its device points at a path that does not exist, so opening
    // fails and only this case shows the message box.
    ASSERT_TRUE(layer::AssignSerialDevice(machine().Folder(), "COM1", "/nonexistent/ttyS9"));
    EXPECT_FALSE(OpenSerialPort());
    EXPECT_EQ(portHandle, INVALID_HANDLE_VALUE);
    auto texts = MessageBoxTexts(machine());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "The COM port can not be opened!"),
              texts.end());
}

TEST_F(ReceivePath, BurstsBecomeKeysThroughTheReader) {
    AttachPtyPort(machine());
    ASSERT_TRUE(OpenSerialPort());
    ASSERT_TRUE(StartSerialReader());
    Send("\x33");
    // The counts add up: two events after the first burst, then at least four and at least six;
    // the exact list at the end proves the five-byte burst gave a single key.
    ASSERT_TRUE(WaitFor([&] { return InjectedKeys(machine()).size() == 2; }));
    // Five bytes at once: one frame CC CC CC, the rest purged.
    Send(std::string(5, '\xCC'));
    ASSERT_TRUE(WaitFor([&] { return InjectedKeys(machine()).size() >= 4; }));
    // A later burst still comes through alone, so nothing was left behind.
    Send("\x33");
    ASSERT_TRUE(WaitFor([&] { return InjectedKeys(machine()).size() >= 6; }));
    StopSerialReader();
    std::vector<Key> expected = {{"0x21", false}, {"0x21", true},  {"0x22", false},
                                 {"0x22", true},  {"0x21", false}, {"0x21", true}};
    EXPECT_EQ(InjectedKeys(machine()), expected);
}

// Five rounds of start and stop while a remote sends without pause, with debug view on so the
// reader also updates the title.
TEST_F(ReceivePath, StopEndsTheReaderWhileBurstsArriveInDebugView) {
    debugView = 1;
    AttachPtyPort(machine());
    ASSERT_TRUE(OpenSerialPort());
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(StartSerialReader());
        std::atomic<bool> sending{true};
        std::thread remote([&] {
            layer::SerialRemote line;
            if (line.Connect(machine().Folder(), "COM1") != layer::SerialRemote::Status::kOk)
                return;
            // Sends until told to stop or a send fails; if Connect fails the thread ends at once
            // and PumpUntil below times out.
            while (sending.load() && line.Send("\x33") == layer::SerialRemote::Status::kOk) {
            }
        });
        size_t before = InjectedKeys(machine()).size();
        // PumpUntil, not WaitFor, so the reader's title updates are served on this thread while it
        // waits.
        ASSERT_TRUE(PumpUntil([&] { return InjectedKeys(machine()).size() > before; }));
        StopSerialReader();  // serves the reader's title updates while it waits
        size_t keysAtStop = InjectedKeys(machine()).size();
        // Keys come as press and release pairs, so an odd count would mean a press cut in half.
        EXPECT_EQ(keysAtStop % 2, 0u);  // no press cut in half
        sending.store(false);
        remote.join();
        // Nothing is injected after StopSerialReader returns, even though bursts kept arriving
        // until the remote was joined.
        EXPECT_EQ(InjectedKeys(machine()).size(), keysAtStop);
    }
}

}  // namespace
