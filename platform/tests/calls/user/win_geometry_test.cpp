// Window geometry, owners and children, focus, and when WM_PAINT comes.
#include <gtest/gtest.h>

#include "platform/machine/machine.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"
#include "tests/support/window_thread.h"

namespace {

using testing_support::CountSeen;
using testing_support::CreateTestWindow;
using testing_support::TempMachine;

// Class name for every child this file creates; FindWindowA below also looks it up by this name.
constexpr char kStatic[] = "GeometryChild";

LRESULT CALLBACK ChildProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND CreateChild(HWND parent, int id, int x, int y, int w, int h) {
    // The lambda runs only on the first call, so the class is registered once and later calls
    // reuse the same atom.
    static ATOM atom = [] {
        WNDCLASSA c{};
        c.lpfnWndProc = ChildProc;
        c.lpszClassName = kStatic;
        return RegisterClassA(&c);
    }();
    EXPECT_NE(atom, 0);
    // For a WS_CHILD window the menu argument carries the control id, which is what GetDlgItem and
    // GetDlgCtrlID read back below.
    return CreateWindowExA(0, kStatic, "", WS_CHILD | WS_VISIBLE, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

HWND CreateFramed(DWORD style, DWORD exStyle, int x, int y, int w, int h, HWND owner = nullptr) {
    // Called only so that kTestClass is registered before CreateWindowExA uses it; the probe
    // window it returns is discarded.
    CreateTestWindow("probe", 0);  // registers the class
    return CreateWindowExA(exStyle, testing_support::kTestClass, "framed", style, x, y, w, h, owner,
                           nullptr, nullptr, nullptr);
}

// Compares one side at a time, so a failure names the side that differs.
void ExpectRect(const RECT& r, LONG left, LONG top, LONG right, LONG bottom) {
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.top, top);
    EXPECT_EQ(r.right, right);
    EXPECT_EQ(r.bottom, bottom);
}

TEST(WindowGeometry, ClientAreaIsTheRectangleLessFrameAndCaption) {
    TempMachine machine;
    struct Case {
        const char* what;
        DWORD style;
        DWORD exStyle;
        // The border takes 1 pixel per side (200-2=198, 100-2=98), a dialog or modal frame takes 3
        // (194, 94), and a caption takes a further 18 off the height (94-18=76).
        RECT client;  // of a 200x100 window
    } cases[] = {
        {"no frame", WS_POPUP, 0, {0, 0, 200, 100}},
        {"border", WS_POPUP | WS_BORDER, 0, {0, 0, 198, 98}},
        {"modal frame", WS_POPUP, WS_EX_DLGMODALFRAME, {0, 0, 194, 94}},
        {"dialog frame", WS_POPUP | WS_DLGFRAME, 0, {0, 0, 194, 94}},
        {"caption", WS_POPUP | WS_CAPTION, WS_EX_DLGMODALFRAME, {0, 0, 194, 94 - 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND hwnd = CreateFramed(c.style, c.exStyle, 10, 20, 200, 100);
        ASSERT_NE(hwnd, nullptr);
        RECT r;
        ASSERT_TRUE(GetWindowRect(hwnd, &r));
        // The window rectangle is the outer one in screen pixels whatever the frame: 10+200=210
        // and 20+100=120.
        ExpectRect(r, 10, 20, 210, 120);
        ASSERT_TRUE(GetClientRect(hwnd, &r));
        ExpectRect(r, c.client.left, c.client.top, c.client.right, c.client.bottom);
        DestroyWindow(hwnd);
    }
}

TEST(WindowGeometry, ChildrenSitInTheParentsClientAreaAndMoveWithIt) {
    TempMachine machine;
    HWND parent = CreateFramed(WS_POPUP, WS_EX_DLGMODALFRAME, 100, 50, 300, 200);
    // The position (14,14) is in the parent's client coordinates, not screen ones.
    HWND child = CreateChild(parent, 1002, 14, 14, 384, 32);
    ASSERT_NE(child, nullptr);
    RECT r;
    ASSERT_TRUE(GetWindowRect(child, &r));
    // The parent's 3-pixel modal frame puts its client origin at (103,53), and 14 more gives
    // (117,67).
    ExpectRect(r, 117, 67, 117 + 384, 67 + 32);
    EXPECT_EQ(GetDlgItem(parent, 1002), child);
    EXPECT_EQ(GetDlgCtrlID(child), 1002);
    EXPECT_EQ(GetParent(child), parent);
    // An unknown id gives null and sets ERROR_CONTROL_ID_NOT_FOUND, which the next line checks.
    EXPECT_EQ(GetDlgItem(parent, 7), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CONTROL_ID_NOT_FOUND));

    // FALSE asks for no repaint; the parent's client origin is now (3,3), so the child lands at
    // 3+14=17.
    ASSERT_TRUE(MoveWindow(parent, 0, 0, 300, 200, FALSE));
    ASSERT_TRUE(GetWindowRect(child, &r));
    ExpectRect(r, 17, 17, 17 + 384, 17 + 32);
    // A child moves within its parent's client area.
    ASSERT_TRUE(MoveWindow(child, 1, 2, 10, 10, FALSE));
    ASSERT_TRUE(GetWindowRect(child, &r));
    // (1,2) within the parent's client is (4,5) on screen, and the size of 10 gives (14,15).
    ExpectRect(r, 4, 5, 14, 15);
    POINT p{0, 0};
    // The child has no frame, so its client origin is its window corner, (4,5).
    ASSERT_TRUE(ClientToScreen(child, &p));
    EXPECT_EQ(p.x, 4);
    EXPECT_EQ(p.y, 5);
    // Back into the parent's client: 4-3=1 and 5-3=2, which are the values given to MoveWindow.
    ASSERT_TRUE(ScreenToClient(parent, &p));
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 2);

    // Children are not top-level windows: nobody outside finds them.
    EXPECT_EQ(FindWindowA(kStatic, nullptr), nullptr);
    DestroyWindow(parent);
    // Destroying a parent destroys its children with it.
    EXPECT_FALSE(IsWindow(child));
}

TEST(WindowGeometry, AnOwnedWindowIsTopLevelAndGoesWithItsOwner) {
    TempMachine machine;
    HWND owner = CreateFramed(WS_POPUP, 0, 0, 0, 10, 10);
    HWND owned = CreateFramed(WS_POPUP, 0, 0, 0, 10, 10, owner);
    ASSERT_NE(owned, nullptr);
    // For an owned top-level window GetParent returns the owner.
    EXPECT_EQ(GetParent(owned), owner);
    EXPECT_EQ(FindWindowA(nullptr, "framed"), owner);  // both top-level; the oldest first
    DestroyWindow(owner);
    // Destroying the owner also destroys the window it owns.
    EXPECT_FALSE(IsWindow(owned));
}

TEST(WindowGeometry, DesktopAndMetricsFollowTheMachine) {
    layer::Settings settings;
    // The desktop setting drives both the desktop window's rectangle and the screen metrics
    // checked below.
    settings.desktop = "800x600";
    TempMachine machine(settings);
    RECT r;
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &r));
    ExpectRect(r, 0, 0, 800, 600);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
    // These metrics are fixed and do not follow the desktop setting.
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(GetSystemMetrics(SM_CYDLGFRAME), 3);
}

TEST(WindowGeometry, MinimisedUntilRestored) {
    TempMachine machine;
    HWND hwnd = CreateFramed(WS_POPUP, 0, 0, 0, 10, 10);
    EXPECT_FALSE(IsIconic(hwnd));
    ShowWindow(hwnd, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(hwnd));
    ShowWindow(hwnd, SW_RESTORE);
    EXPECT_FALSE(IsIconic(hwnd));
    DestroyWindow(hwnd);
}

TEST(WindowGeometry, FocusMovesWithMessages) {
    TempMachine machine;
    HWND a = CreateTestWindow("a");
    HWND b = CreateTestWindow("b");
    // SetFocus returns the window that had the focus before, which is none on the first call.
    EXPECT_EQ(SetFocus(a), nullptr);
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(GetFocus(), b);
    // Each change of focus sends one WM_KILLFOCUS to the old window and one WM_SETFOCUS to the new
    // one.
    EXPECT_EQ(CountSeen(a, WM_KILLFOCUS), 1);
    EXPECT_EQ(CountSeen(b, WM_SETFOCUS), 1);
    DestroyWindow(b);
    // Destroying the focused window leaves no focus; it is not handed back to a.
    EXPECT_EQ(GetFocus(), nullptr);
    DestroyWindow(a);
}

TEST(WindowPaint, AVisibleInvalidWindowGetsOnePaintAfterPostedMessages) {
    TempMachine machine;
    // Never visible, so it never gets a WM_PAINT even while invalid.
    HWND hidden = CreateTestWindow("hidden");
    HWND shown = CreateTestWindow("shown", WS_VISIBLE);
    PostMessageA(shown, WM_USER + 9, 0, 0);
    MSG msg;
    // The posted message comes out first; WM_PAINT is made only once no posted message is waiting.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, UINT(WM_USER + 9));
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, UINT(WM_PAINT));
    EXPECT_EQ(msg.hwnd, shown);
    DispatchMessageA(&msg);  // the default handling validates
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));

    // Invalidated again: a paint once more, and none for a filter that
    // excludes it or for a hidden window.
    ASSERT_TRUE(InvalidateRect(shown, nullptr, FALSE));
    ASSERT_TRUE(InvalidateRect(hidden, nullptr, FALSE));
    // WM_PAINT lies below WM_USER, so this range excludes it and nothing is returned.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER, WM_USER + 100, PM_REMOVE));
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, shown);
    // Not painted (not dispatched): it stays invalid, so it comes again.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, UINT(WM_PAINT));
    // Clears the invalid state without dispatching, which stops the repeated WM_PAINT.
    layer::ValidateWindow(shown);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(shown);
    DestroyWindow(hidden);
}

TEST(WindowPaint, UpdateWindowPaintsAtOnceOnlyWhenInvalid) {
    TempMachine machine;
    HWND hwnd = CreateTestWindow("update", WS_VISIBLE);
    // A new visible window starts invalid, so UpdateWindow sends WM_PAINT straight away.
    ASSERT_TRUE(UpdateWindow(hwnd));
    EXPECT_EQ(CountSeen(hwnd, WM_PAINT), 1);
    // The window is already valid, so no second paint is sent.
    ASSERT_TRUE(UpdateWindow(hwnd));
    EXPECT_EQ(CountSeen(hwnd, WM_PAINT), 1);
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
    EXPECT_EQ(CountSeen(hwnd, WM_PAINT), 2);
    // 0x1 is not a window handle, so InvalidateRect fails.
    EXPECT_FALSE(InvalidateRect(reinterpret_cast<HWND>(0x1), nullptr, FALSE));
    DestroyWindow(hwnd);
}

}  // namespace
