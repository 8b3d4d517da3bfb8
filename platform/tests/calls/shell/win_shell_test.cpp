// Tray icons in the run state, the pointer, windows of another process, and
// close signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/calls/shell/tray_click.h"
#include "platform/machine/machine.h"
#include "platform/machine/tray_record.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"
#include "tests/support/window_thread.h"

namespace {

using testing_support::RunningProgram;
using testing_support::TempMachine;
using testing_support::WaitFor;

// Gives the module an icon numbered 221, so the LoadIconA call with that number succeeds and the
// tray record can report 221 as its icon.
const layer::ResourceTable resources({{221, "shell test icon"}}, {});

// The single tray record in the machine's folder. It is empty when there are none or more than
// one, so a test that expects one icon also fails on leftovers.
std::optional<layer::TrayRecord> TrayRecord(const TempMachine& machine) {
    auto records = layer::ListTrayRecords(machine.Folder());
    if (records.size() != 1)
        return std::nullopt;
    return records.front();
}

TEST(Tray, AddModifyDeleteArePublishedAndJournaled) {
    TempMachine machine;
    HWND hwnd = testing_support::CreateTestWindow("tray owner");
    NOTIFYICONDATAA data{};
    data.cbSize = 88;
    data.hWnd = hwnd;
    data.uID = 7;
    // The flags name the tip, the icon and the message, so the add stores all three and the record
    // is checked for each.
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = 0x500;
    data.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(221));
    // The tip goes in through the narrow call, and the record is expected to hold the same text
    // with the character written as the Unicode escape below.
    std::snprintf(data.szTip, sizeof data.szTip, "K\xe4stchen 1.0");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data));  // already there
    auto record = TrayRecord(machine);
    ASSERT_TRUE(record);
    // owner and window tie the icon to this process and to the window handle, both as numbers the
    // record stores.
    EXPECT_EQ(record->owner, layer::ThisProcess());
    EXPECT_EQ(record->window, reinterpret_cast<uintptr_t>(hwnd));
    EXPECT_EQ(record->id, 7u);
    EXPECT_EQ(record->icon, 221);
    EXPECT_EQ(record->tip, "K\u00e4stchen 1.0");
    EXPECT_EQ(record->message, 0x500u);
    // The add time is stamped, and only that it is set is checked.
    EXPECT_NE(record->added, 0u);

    // Modify changes what its flags name: the tip stays.
    data.uFlags = NIF_ICON;
    // IDI_APPLICATION is the stock icon numbered 32512, which is the number the record then
    // reports.
    data.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    // This tip must not be taken, because NIF_TIP is no longer in uFlags.
    std::snprintf(data.szTip, sizeof data.szTip, "ignored");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
    record = TrayRecord(machine);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->icon, 32512);
    EXPECT_EQ(record->tip, "K\u00e4stchen 1.0");

    // After the delete the record is gone. A second delete or a modify then fails, because the
    // window and id no longer name an icon.
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data));
    EXPECT_FALSE(TrayRecord(machine));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &data));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &data));
    // No window has this handle, so the add is refused with ERROR_INVALID_WINDOW_HANDLE rather
    // than recorded.
    data.hWnd = reinterpret_cast<HWND>(uintptr_t{0x12345});
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));

    std::vector<std::string> journaled;
    // In each tray entry, the first field is the action, the third the icon id and the fourth the
    // icon number. The delete repeats the last icon, 32512, and the refused calls add no entries.
    for (const auto& e : layer::ReadJournal(machine.Paths().JournalFile())) {
        if (e.kind == "tray")
            journaled.push_back(e.fields[0] + " " + e.fields[2] + " " + e.fields[3]);
    }
    EXPECT_EQ(journaled,
              (std::vector<std::string>{"add 7 221", "modify 7 32512", "delete 7 32512"}));
    DestroyWindow(hwnd);
}

TEST(Pointer, StartsInTheMiddleOfTheDesktop) {
    layer::Settings settings;
    settings.desktop = "800x600";
    TempMachine machine(settings);
    POINT at{};
    ASSERT_TRUE(GetCursorPos(&at));
    // An 800x600 desktop puts the pointer at half of each size: 400, 300.
    EXPECT_EQ(at.x, 400);
    EXPECT_EQ(at.y, 300);
    // A null point is refused and nothing is written.
    EXPECT_FALSE(GetCursorPos(nullptr));
}

// A click from outside moves the pointer to the icon it names and posts the
// button's down and up to the icon's owner as its callback message.
TEST(TrayClick, MovesThePointerAndPostsTheButton) {
    layer::Settings settings;
    settings.desktop = "800x600";
    TempMachine machine(settings);
    testing_support::WindowThread owner("tray click owner");
    // Each of the two icons has its own callback, 0x501 or 0x502, so a click on one can be told
    // from the other by message.
    for (UINT id : {1u, 2u}) {
        NOTIFYICONDATAA data{};
        data.hWnd = owner.Window();
        data.uID = id;
        data.uFlags = NIF_MESSAGE;
        data.uCallbackMessage = 0x500 + id;
        ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    }
    struct Case {
        const char* name;
        layer::TrayClick click;
        UINT id;  // the icon clicked
        LONG x;   // where the pointer goes: the second icon is further left
        LPARAM down, up;
    };
    // The first click names no id and lands on the newest icon, 2, with the left button. The
    // second asks for id 1 with the right button. Their x values, 768 and 788, are 20 apart on the
    // 800x600 desktop.
    const Case cases[] = {
        {"the newest, left", {false, std::nullopt}, 2, 768, WM_LBUTTONDOWN, WM_LBUTTONUP},
        {"by its id, right", {true, 1u}, 1, 788, WM_RBUTTONDOWN, WM_RBUTTONUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UINT callback = 0x500 + c.id;
        // The count is taken before the click, so earlier callbacks of the same icon cannot
        // satisfy the wait. The click must add two more, a down and an up.
        int before = testing_support::CountSeen(owner.Window(), callback);
        ASSERT_TRUE(layer::ClickTrayIcon(machine.Folder(), c.click).ok());
        ASSERT_TRUE(WaitFor(
            [&] { return testing_support::CountSeen(owner.Window(), callback) == before + 2; }));
        // This gathers every callback seen for this icon. The last two must be this click's down
        // and then its up, and wParam carries the icon id.
        std::vector<LPARAM> buttons;
        for (const auto& s : testing_support::SeenMessages()) {
            if (s.hwnd == owner.Window() && s.message == callback) {
                EXPECT_EQ(s.wParam, c.id);
                buttons.push_back(s.lParam);
            }
        }
        ASSERT_GE(buttons.size(), 2u);
        EXPECT_EQ(buttons[buttons.size() - 2], c.down);
        EXPECT_EQ(buttons.back(), c.up);
        POINT at{};
        ASSERT_TRUE(GetCursorPos(&at));
        EXPECT_EQ(at.x, c.x);
        // Both icons sit on the same row, y 588, whatever their id.
        EXPECT_EQ(at.y, 588);
    }
    // An icon that is not there: nothing moves.
    layer::Status missing = layer::ClickTrayIcon(machine.Folder(), {false, 9u});
    // The failure carries ERROR_FILE_NOT_FOUND and names the missing id in its text.
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.code(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(missing.text(), "no tray icon 9");
    POINT at{};
    ASSERT_TRUE(GetCursorPos(&at));
    // The pointer is still at 788, where the last successful click left it.
    EXPECT_EQ(at.x, 788);
    for (UINT id : {1u, 2u}) {
        NOTIFYICONDATAA data{};
        data.hWnd = owner.Window();
        data.uID = id;
        EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data));
    }
}

// The probe's "ready HWND" line, as its handle.
HWND ReadyWindow(RunningProgram& probe) {
    // Only a first line that starts with "ready " counts. End of output or any other line gives
    // null.
    auto line = probe.ReadLine();
    if (!line || line->rfind("ready ", 0) != 0)
        return nullptr;
    // strtoull with base 0 reads the handle after the six-character prefix as decimal, as hex with
    // 0x, or as octal.
    return reinterpret_cast<HWND>(
        static_cast<uintptr_t>(std::strtoull(line->c_str() + 6, nullptr, 0)));
}

TEST(RemoteWindows, FoundAndPostedToAcrossProcesses) {
    TempMachine machine;
    HWND own = testing_support::CreateTestWindow("Tray Probe");  // a local namesake
    RunningProgram probe("tray_probe", {});
    HWND remote = ReadyWindow(probe);
    ASSERT_TRUE(remote);
    EXPECT_NE(remote, own);
    // The local window comes first; the class names only the probe's.
    EXPECT_EQ(FindWindowA(nullptr, "Tray Probe"), own);
    // The class and the title match regardless of case, as this lookup and the next show. A right
    // class with a wrong title finds nothing.
    EXPECT_EQ(FindWindowA("trayprobe", "tray probe"), remote);
    EXPECT_EQ(FindWindowA("TrayProbe", nullptr), remote);
    EXPECT_EQ(FindWindowA("TrayProbe", "Other"), nullptr);
    EXPECT_TRUE(IsWindow(remote));
    DWORD pid = 0;
    // A nonzero return and the probe's pid show that the window belongs to the other process.
    EXPECT_NE(GetWindowThreadProcessId(remote, &pid), 0u);
    EXPECT_EQ(pid, DWORD(probe.Pid()));
    // Sending across processes is not offered.
    EXPECT_EQ(SendMessageA(remote, WM_USER, 0, 0), 0);

    // The posted WM_CLOSE reaches the probe, which prints "close" and exits with 0. After that the
    // window can no longer be found, checked or posted to.
    ASSERT_TRUE(PostMessageA(remote, WM_CLOSE, 0, 0));
    EXPECT_EQ(probe.ReadLine(), "close");
    EXPECT_EQ(probe.Wait(), 0);
    EXPECT_EQ(FindWindowA("TrayProbe", nullptr), nullptr);
    EXPECT_FALSE(IsWindow(remote));
    EXPECT_FALSE(PostMessageA(remote, WM_CLOSE, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    DestroyWindow(own);
}

TEST(RemoteWindows, KilledOwnersWindowIsNeverFound) {
    TempMachine machine;
    RunningProgram probe("tray_probe", {});
    HWND remote = ReadyWindow(probe);
    ASSERT_TRUE(remote);
    // SIGKILL ends the probe before it can remove its window, and Wait reports -1 for it. The
    // lookups must still treat the window as gone.
    ASSERT_EQ(kill(probe.Pid(), SIGKILL), 0);
    EXPECT_EQ(probe.Wait(), -1);
    EXPECT_EQ(FindWindowA("TrayProbe", nullptr), nullptr);
    EXPECT_FALSE(IsWindow(remote));
    EXPECT_FALSE(PostMessageA(remote, WM_CLOSE, 0, 0));
}

TEST(CloseSignals, EndAProgramThroughWmClose) {
    // Each signal must become a WM_CLOSE in the probe, which answers "close", exits with 0 and
    // leaves no tray record. Each round uses a fresh machine and probe.
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        TempMachine machine;
        RunningProgram probe("tray_probe", {});
        ASSERT_TRUE(ReadyWindow(probe));
        ASSERT_EQ(kill(probe.Pid(), number), 0);
        EXPECT_EQ(probe.ReadLine(), "close");
        EXPECT_EQ(probe.Wait(), 0);
        EXPECT_TRUE(layer::ListTrayRecords(machine.Folder()).empty());
    }
}

}  // namespace
