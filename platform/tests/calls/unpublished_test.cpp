// A call that makes something other processes must see fails when its
// run-state record cannot be published: the platform's error code, a journal
// line saying why, and nothing half-made left behind.
//
// Tests the window, tray, menu, message-box and dialog calls of calls/user/
// and calls/shell/ through their run-state records.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/machine/dialog_record.h"
#include "platform/machine/menu_record.h"
#include "platform/machine/msgbox_record.h"
#include "platform/machine/run_state.h"
#include "platform/machine/tray_record.h"
#include "platform/machine/window_record.h"
#include "platform/win32.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"
#include "tests/support/window_thread.h"

namespace {

namespace fs = std::filesystem;
using testing_support::JournalEntries;
using testing_support::TempMachine;

constexpr WORD kBreaksOnInit = 951;
constexpr WORD kOneItemMenu = 951;

const layer::ResourceTable menus({}, {{kOneItemMenu, {{"Popup", {{MF_STRING, 7, "Item"}}}}}});

const layer::DialogTable dialogs({
    {kBreaksOnInit,
     false,
     WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME,
     0,
     0,
     0,
     100,
     40,
     "breaks on init",
     9,
     "System",
     {{"Button", "OK", IDOK, 10, 10, 40, 14, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP}}},
});

// Tests run as root, so a mode does not stop a write: a plain file where
// the run folder must be does.
void BreakRunFolder(const TempMachine& machine) {
    const fs::path run = machine.Paths().RunFolder();
    fs::remove_all(run);
    std::ofstream(run) << "not a folder\n";
}

void MendRunFolder(const TempMachine& machine) {
    const fs::path run = machine.Paths().RunFolder();
    fs::remove(run);
    fs::create_directories(run);
}

// The run folder breaks once the dialog is made, before it is shown.
INT_PTR CALLBACK BreaksOnInit(HWND, UINT message, WPARAM, LPARAM param) {
    if (message == WM_INITDIALOG)
        BreakRunFolder(*reinterpret_cast<const TempMachine*>(param));
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The kinds the store journaled as unpublished since `from`.
std::vector<std::string> Unpublished(const TempMachine& machine, size_t from) {
    std::vector<std::string> kinds;
    auto entries = JournalEntries(machine, "run_state");
    for (size_t i = from; i < entries.size(); ++i) {
        if (entries[i].fields.size() >= 4 && entries[i].fields[0] == "unpublished")
            kinds.push_back(entries[i].fields[1]);
    }
    return kinds;
}

TEST(Unpublished, TheCallThatMadeItFails) {
    struct Case {
        const char* name;
        const char* kind;  // the record that cannot be published
        bool breakFirst;   // else the call breaks the run folder itself
        // Makes the thing with `owner` as its window; true when it failed.
        std::function<bool(const TempMachine&, HWND owner)> make;
        // Nothing of it left once the run folder works again.
        std::function<bool(const TempMachine&, HWND owner)> gone;
    };
    const Case cases[] = {
        {"CreateWindowEx", "window", true,
         [](const TempMachine&, HWND) {
             return testing_support::CreateTestWindow("never shown") == nullptr;
         },
         [](const TempMachine& m, HWND) {
             return FindWindowA(testing_support::kTestClass, "never shown") == nullptr &&
                    layer::ListWindowRecords(m.Folder()).size() == 0;
         }},
        {"Shell_NotifyIcon", "tray", true,
         [](const TempMachine&, HWND owner) {
             NOTIFYICONDATAA data{};
             data.hWnd = owner;
             data.uID = 5;
             data.uFlags = NIF_MESSAGE;
             data.uCallbackMessage = WM_USER;
             return !Shell_NotifyIconA(NIM_ADD, &data);
         },
         [](const TempMachine& m, HWND owner) {
             NOTIFYICONDATAA data{};
             data.hWnd = owner;
             data.uID = 5;
             // Not there to delete, and can be added afresh.
             bool gone = !Shell_NotifyIconA(NIM_DELETE, &data) &&
                         layer::ListTrayRecords(m.Folder()).empty();
             bool added = Shell_NotifyIconA(NIM_ADD, &data) &&
                          layer::ListTrayRecords(m.Folder()).size() == 1;
             return gone && added && Shell_NotifyIconA(NIM_DELETE, &data);
         }},
        {"TrackPopupMenu", "menu", true,
         [](const TempMachine&, HWND owner) {
             HMENU menu = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kOneItemMenu));
             // Returns at once: a menu nobody can see would wait for ever.
             BOOL shown = TrackPopupMenu(GetSubMenu(menu, 0), 0, 0, 0, 0, owner, nullptr);
             DWORD error = GetLastError();
             DestroyMenu(menu);
             SetLastError(error);
             return !shown;
         },
         [](const TempMachine& m, HWND) { return layer::ListMenuRecords(m.Folder()).empty(); }},
        // A box is a window first: its window is what cannot be published.
        {"MessageBox", "window", true,
         [](const TempMachine&, HWND owner) {
             return MessageBoxA(owner, "unseen", "Box", MB_OK) == 0;
         },
         [](const TempMachine& m, HWND) {
             return FindWindowA("#32770", "Box") == nullptr &&
                    layer::ListMsgboxRecords(m.Folder()).empty() &&
                    JournalEntries(m, "msgbox").empty();
         }},
        {"CreateDialog", "dialog", false,
         [](const TempMachine& m, HWND owner) {
             return CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kBreaksOnInit),
                                       owner, BreaksOnInit,
                                       reinterpret_cast<LPARAM>(&m)) == nullptr;
         },
         [](const TempMachine& m, HWND) {
             return FindWindowA("#32770", "breaks on init") == nullptr &&
                    layer::ListDialogRecords(m.Folder()).empty();
         }},
        {"DialogBox", "dialog", false,
         [](const TempMachine& m, HWND owner) {
             return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kBreaksOnInit),
                                    owner, BreaksOnInit, reinterpret_cast<LPARAM>(&m)) == -1;
         },
         [](const TempMachine& m, HWND) {
             return FindWindowA("#32770", "breaks on init") == nullptr &&
                    layer::ListDialogRecords(m.Folder()).empty();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine machine;
        HWND owner = testing_support::CreateTestWindow("owner");
        ASSERT_NE(owner, nullptr);
        // What the store answers for a broken run folder.
        BreakRunFolder(machine);
        const uint32_t expected = layer::PublishRunRecord("probe", "1", {}).code();
        ASSERT_NE(expected, 0u);
        MendRunFolder(machine);
        const size_t before = JournalEntries(machine, "run_state").size();

        if (c.breakFirst)
            BreakRunFolder(machine);
        SetLastError(0);
        EXPECT_TRUE(c.make(machine, owner));
        EXPECT_EQ(GetLastError(), expected);
        auto kinds = Unpublished(machine, before);
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), c.kind), kinds.end());
        MendRunFolder(machine);
        EXPECT_TRUE(c.gone(machine, owner));
        DestroyWindow(owner);
    }
}

}  // namespace
