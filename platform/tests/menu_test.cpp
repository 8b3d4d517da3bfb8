// Menus from resources, their changes, and popup menus picked from outside.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "platform/win32.h"
#include "tests/support/temp_machine.h"
#include "tests/support/window_thread.h"

namespace {

using testing_support::CountSeen;
using testing_support::RunDesk;
using testing_support::TempMachine;
using testing_support::WaitFor;
using testing_support::WindowThread;

// Resource numbers for the menu and the icon, and the command ids of the popup's items.
constexpr WORD kMenu = 201;
constexpr WORD kIcon = 211;
constexpr UINT kFirst = 40001;
constexpr UINT kSecond = 40002;
constexpr UINT kThird = 40003;

// Holds the icon and one menu, whose single popup "Tray" has First, a separator, grayed Second and
// checked Third.
const layer::ResourceTable resources({{kIcon, "menu test icon"}},
                                     {{kMenu,
                                       {{"Tray",
                                         {{MF_STRING, kFirst, "&First"},
                                          {MF_SEPARATOR, 0, nullptr},
                                          {MF_STRING | MF_GRAYED, kSecond, "Second"},
                                          {MF_STRING | MF_CHECKED, kThird, "Third"}}}}}});

// The module handle of the running test, from which the resources load.
HINSTANCE Self() {
    return GetModuleHandleA(nullptr);
}

TEST(Menus, LoadFromResourcesAndChange) {
    TempMachine machine;
    HMENU bar = LoadMenuA(Self(), MAKEINTRESOURCEA(kMenu));
    ASSERT_TRUE(bar);
    EXPECT_EQ(GetMenuItemCount(bar), 1);
    // The bar's only item is a popup, so it reports id -1 and no submenu at position 1.
    EXPECT_EQ(GetMenuItemID(bar, 0), UINT(-1));  // a popup
    EXPECT_EQ(GetSubMenu(bar, 1), nullptr);
    HMENU popup = GetSubMenu(bar, 0);
    ASSERT_TRUE(popup);
    EXPECT_EQ(GetMenuItemCount(popup), 4);
    EXPECT_EQ(GetMenuItemID(popup, 0), kFirst);
    // The separator has id 0. Position 4 is past the four items and gives -1.
    EXPECT_EQ(GetMenuItemID(popup, 1), 0u);  // separator
    EXPECT_EQ(GetMenuItemID(popup, 4), UINT(-1));
    EXPECT_EQ(GetSubMenu(popup, 0), nullptr);

    // By position, as the tray menu puts its texts in; by command, searched
    // through the bar's popups.
    EXPECT_TRUE(ModifyMenuA(popup, 0, MF_BYPOSITION | MF_STRING, kSecond + 10, "Enable"));
    EXPECT_EQ(GetMenuItemID(popup, 0), kSecond + 10);
    // By command, the bar's popups are searched to find Third.
    EXPECT_TRUE(ModifyMenuA(bar, kThird, MF_BYCOMMAND | MF_STRING, kThird, "Third again"));
    // Position 9 does not exist, so the call fails with ERROR_MENU_ITEM_NOT_FOUND.
    EXPECT_FALSE(ModifyMenuA(popup, 9, MF_BYPOSITION | MF_STRING, 1, "x"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MENU_ITEM_NOT_FOUND));

    // Previous states come back; Modify replaced Third's checked state.
    EXPECT_EQ(CheckMenuItem(popup, kThird, MF_BYCOMMAND | MF_CHECKED), DWORD(MF_UNCHECKED));
    // Both calls return the previous state: Third was unchecked by the modify, then checked by the
    // line before.
    EXPECT_EQ(CheckMenuItem(popup, 3, MF_BYPOSITION | MF_UNCHECKED), DWORD(MF_CHECKED));
    // An unknown command gives -1 from both CheckMenuItem and EnableMenuItem.
    EXPECT_EQ(CheckMenuItem(popup, 12345, MF_BYCOMMAND), DWORD(-1));
    EXPECT_EQ(EnableMenuItem(popup, kSecond, MF_BYCOMMAND | MF_ENABLED), BOOL(MF_GRAYED));
    EXPECT_EQ(EnableMenuItem(popup, kSecond, MF_BYCOMMAND | MF_GRAYED), BOOL(MF_ENABLED));
    EXPECT_EQ(EnableMenuItem(popup, 12345, MF_BYCOMMAND), -1);

    // The bar takes its popups with it; a destroyed menu stays invalid.
    EXPECT_TRUE(DestroyMenu(bar));
    // Destroying the bar also invalidates its popup. Counting and destroying either handle then
    // fail with ERROR_INVALID_MENU_HANDLE.
    for (HMENU gone : {bar, popup}) {
        EXPECT_EQ(GetMenuItemCount(gone), -1);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_MENU_HANDLE));
        EXPECT_FALSE(DestroyMenu(gone));
    }

    // Number 999 is not a resource. A null instance finds nothing, and the text "#201" loads menu
    // 201.
    EXPECT_EQ(LoadMenuA(Self(), MAKEINTRESOURCEA(999)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(LoadMenuA(nullptr, MAKEINTRESOURCEA(kMenu)), nullptr);
    HMENU named = LoadMenuA(Self(), "#201");
    EXPECT_TRUE(named);
    DestroyMenu(named);
}

// On NT the wide calls succeed. On 9x they fail with ERROR_CALL_NOT_IMPLEMENTED, while the narrow
// calls work on both.
TEST(Menus, WideCallsFailOnThe9xFamily) {
    for (bool is9x : {false, true}) {
        SCOPED_TRACE(is9x ? "9x" : "nt");
        TempMachine machine(is9x ? testing_support::Family9x() : testing_support::FamilyNt());
        HMENU wide = LoadMenuW(Self(), MAKEINTRESOURCEW(kMenu));
        EXPECT_EQ(wide != nullptr, !is9x);
        if (is9x) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
        }
        HMENU narrow = LoadMenuA(Self(), MAKEINTRESOURCEA(kMenu));
        ASSERT_TRUE(narrow);
        HMENU popup = GetSubMenu(narrow, 0);
        EXPECT_EQ(ModifyMenuW(popup, 0, MF_BYPOSITION | MF_STRING, kFirst, u"Wide") != FALSE,
                  !is9x);
        if (is9x) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
        }
        EXPECT_TRUE(ModifyMenuA(popup, 0, MF_BYPOSITION | MF_STRING, kFirst, "Narrow"));
        DestroyMenu(narrow);
        if (wide)
            DestroyMenu(wide);
    }
}

// Every load of icon 211, by number or "#211", gives one handle. DestroyIcon succeeds yet leaves
// it usable and loadable again.
TEST(Icons, ResourceIconsAreSharedAndSurviveDestroyIcon) {
    TempMachine machine;
    HICON icon = LoadIconA(Self(), MAKEINTRESOURCEA(kIcon));
    ASSERT_TRUE(icon);
    EXPECT_EQ(LoadIconA(Self(), "#211"), icon);
    EXPECT_EQ(layer::IconNumber(icon), kIcon);
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_EQ(layer::IconNumber(icon), kIcon);  // still usable
    EXPECT_EQ(LoadIconA(Self(), MAKEINTRESOURCEA(kIcon)), icon);

    EXPECT_EQ(LoadIconA(Self(), MAKEINTRESOURCEA(998)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    HICON system = LoadIconA(nullptr, IDI_APPLICATION);
    ASSERT_TRUE(system);
    // IDI_APPLICATION loads with a null instance and reports 32512. A null instance does not find
    // the program's own icon.
    EXPECT_EQ(layer::IconNumber(system), 32512);
    EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(kIcon)), nullptr);  // not a system icon
    // A made-up handle is refused.
    EXPECT_FALSE(DestroyIcon(reinterpret_cast<HICON>(uintptr_t{0x1234})));
}

// TrackPopupMenu on a window's thread, picked or dismissed through desk.
struct Tracked {
    std::atomic<bool> done{false};
    std::atomic<BOOL> result{-1};
};

// Runs on the window's thread: the task loads the menu, renames item 0 with the narrow byte \xe4,
// tracks at (10,20) and destroys the bar. Only the task's address is posted, so the caller owns it
// and keeps it alive.
void Track(WindowThread& window, UINT flags, Tracked* tracked, std::function<void()>* task) {
    *task = [&window, flags, tracked] {
        HMENU bar = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kMenu));
        HMENU popup = GetSubMenu(bar, 0);
        ModifyMenuA(popup, 0, MF_BYPOSITION | MF_STRING, kFirst, "K\xe4stchen");
        tracked->result = TrackPopupMenu(popup, flags, 10, 20, 0, window.Window(), nullptr);
        DestroyMenu(bar);
        tracked->done = true;
    };
    window.Post(task);
}

// True while desk's menu listing includes "Third", that is, while the tracked popup is open.
bool MenuOpen() {
    return RunDesk({"menu"}).out.find("Third") != std::string::npos;
}

// Plain picks return TRUE and post one WM_COMMAND. With TPM_RETURNCMD the command id is returned
// and nothing is posted. Dismissal returns FALSE, or 0. The pick by "kästchen" matches the item
// "Kästchen" despite the case of its first letter.
TEST(PopupMenus, DeskListsThePickReachesTheOwner) {
    struct Case {
        const char* name;
        UINT flags;
        std::vector<std::string> action;
        BOOL result;
        int commands;  // WM_COMMAND the owner gets
    };
    const Case cases[] = {
        {"pick by text", 0, {"menu", "pick", "kästchen"}, TRUE, 1},
        {"pick by id, returned", TPM_RETURNCMD, {"menu", "pick", "40003"}, BOOL(kThird), 0},
        {"dismiss", 0, {"menu", "dismiss"}, FALSE, 0},
        {"dismiss, returned", TPM_RETURNCMD, {"menu", "dismiss"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine machine;
        WindowThread window("owner");
        Tracked tracked;
        std::function<void()> task;
        Track(window, c.flags, &tracked, &task);
        ASSERT_TRUE(WaitFor(MenuOpen));
        EXPECT_EQ(RunDesk({"menu"}).out,
                  "# position\tcommand\ttext\tstate\n"
                  "0\t40001\tK\u00e4stchen\tenabled\n"
                  "1\t0\t\tseparator\n"
                  "2\t40002\tSecond\tgrayed\n"
                  "3\t40003\tThird\tchecked\n");
        // What cannot be picked is refused, and the menu stays open.
        EXPECT_EQ(RunDesk({"menu", "pick", "Second"}).exitCode, 1);
        // The grayed Second and an unknown text are refused with exit 1 and a missing text with
        // exit 2; the menu stays open.
        EXPECT_EQ(RunDesk({"menu", "pick", "Nothing"}).exitCode, 1);
        EXPECT_EQ(RunDesk({"menu", "pick"}).exitCode, 2);
        EXPECT_FALSE(tracked.done);

        auto acted = RunDesk(c.action);
        EXPECT_EQ(acted.exitCode, 0) << acted.err;
        ASSERT_TRUE(WaitFor([&] { return tracked.done.load(); }));
        EXPECT_EQ(tracked.result, c.result);
        // A posted WM_COMMAND reaches the owner's loop after the menu closed.
        if (c.commands) {
            ASSERT_TRUE(WaitFor([&] { return CountSeen(window.Window(), WM_COMMAND) == 1; }));
        }
        EXPECT_EQ(CountSeen(window.Window(), WM_COMMAND), c.commands);
        // Once closed, the listing is only its header line, and there is no menu left to dismiss.
        EXPECT_EQ(RunDesk({"menu"}).out, "# position\tcommand\ttext\tstate\n");
        EXPECT_EQ(RunDesk({"menu", "dismiss"}).exitCode, 1);
    }
}

// A WM_CLOSE posted to the owner ends the tracking with 0, the window thread ends, and the menu is
// no longer listed.
TEST(PopupMenus, OwnerClosingEndsTheMenu) {
    TempMachine machine;
    WindowThread window("owner");
    Tracked tracked;
    std::function<void()> task;
    Track(window, TPM_RETURNCMD, &tracked, &task);
    ASSERT_TRUE(WaitFor(MenuOpen));
    ASSERT_TRUE(PostMessageA(window.Window(), WM_CLOSE, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return tracked.done.load(); }));
    EXPECT_EQ(tracked.result, 0);
    EXPECT_TRUE(WaitFor([&] { return window.Ended(); }));
    EXPECT_EQ(RunDesk({"menu"}).out, "# position\tcommand\ttext\tstate\n");
}

TEST(PopupMenus, BadArguments) {
    TempMachine machine;
    HWND owner = testing_support::CreateTestWindow("owner");
    HMENU bar = LoadMenuA(Self(), MAKEINTRESOURCEA(kMenu));
    // A null menu fails with ERROR_INVALID_MENU_HANDLE. A valid popup with window handle 1 fails
    // with ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_FALSE(TrackPopupMenu(nullptr, 0, 0, 0, 0, owner, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_MENU_HANDLE));
    EXPECT_FALSE(
        TrackPopupMenu(GetSubMenu(bar, 0), 0, 0, 0, 0, reinterpret_cast<HWND>(1), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    DestroyMenu(bar);
    DestroyWindow(owner);
}

}  // namespace
