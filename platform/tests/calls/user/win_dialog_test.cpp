// Dialogs from templates: rectangles from dialog units, the dialog
// manager's keys and close box, button clicks, the modal loop and its
// owner, and the run-state record desk reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/dialog_record.h"
#include "platform/machine/machine.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"
#include "tests/support/window_thread.h"

namespace {

using testing_support::TempMachine;

constexpr WORD kButtons = 901;    // three buttons, the middle one the default
constexpr WORD kNoDefault = 902;  // OK and Cancel, neither the default
constexpr WORD kPlain = 903;      // no frame style, one hidden static

// Each entry gives the template number, a flag, style, extended style, position and size in dialog
// units, title, point size, face and controls. Each control lists its class, text, id, position
// and size in units, and style.
const layer::DialogTable dialogs({
    {kButtons,
     true,
     WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
     WS_EX_APPWINDOW,
     0,
     0,
     284,
     109,
     "buttons",
     9,
     "System",
     {{"Static", "#129", -1, 17, 21, 20, 20, SS_ICON | WS_VISIBLE},
      {"Static", "Static", 1001, 56, 7, 221, 51, SS_LEFT | WS_VISIBLE | WS_GROUP},
      {"Button", "Help", 3, 7, 80, 73, 22, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP},
      {"Button", "Yes", IDOK, 106, 80, 73, 22, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP},
      {"Button", "No", IDCANCEL, 204, 80, 73, 22, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP}}},
    {kNoDefault,
     false,
     WS_POPUP | WS_VISIBLE | DS_MODALFRAME,
     0,
     10,
     20,
     100,
     40,
     "",
     10,
     "System",
     {{"Button", "Other", 7, 0, 0, 40, 14, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP},
      {"Button", "OK", IDOK, 50, 0, 40, 14, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP}}},
    {kPlain,
     false,
     WS_POPUP,
     0,
     5,
     6,
     50,
     20,
     "plain",
     10,
     "System",
     {{"Static", "", 1002, 7, 7, 30, 8, SS_LEFT | WS_GROUP}}},
});

HINSTANCE Instance() {
    return GetModuleHandleA(nullptr);
}

// This compares the window's screen rectangle with the four edges. An ASSERT here returns only
// from this helper, so the calling test goes on after a failure.
void ExpectRect(HWND hwnd, LONG left, LONG top, LONG right, LONG bottom) {
    RECT r{};
    ASSERT_TRUE(GetWindowRect(hwnd, &r));
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.top, top);
    EXPECT_EQ(r.right, right);
    EXPECT_EQ(r.bottom, bottom);
}

// What the test procedure saw and does: each WM_COMMAND is recorded, and
// IDOK, IDCANCEL and 3 end a modal dialog with their id.
struct Script {
    // Holds each WM_COMMAND's wParam and lParam, in the order they arrived.
    std::vector<std::pair<WPARAM, LPARAM>> commands;
    UINT postMessage = 0;  // posted to the dialog at WM_INITDIALOG
    WPARAM postWParam = 0;
    // When false, commands are only recorded and the dialog stays up.
    bool endOnCommand = true;
    // Holds the wParam of WM_INITDIALOG, the control the dialog manager means to focus.
    HWND initFocusArgument = nullptr;
};

INT_PTR CALLBACK ScriptProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // One pointer per thread, set from lParam at each WM_INITDIALOG. A dialog made with 0 sets it
    // to null, so its commands are not recorded. Only the most recently initialised dialog on a
    // thread is scripted.
    static thread_local Script* script = nullptr;
    if (message == WM_INITDIALOG) {
        script = reinterpret_cast<Script*>(lParam);
        if (script) {
            script->initFocusArgument = reinterpret_cast<HWND>(wParam);
            // Posting rather than sending makes the message arrive through the loop after
            // initialisation, the way a real key or close would.
            if (script->postMessage)
                PostMessageA(hwnd, script->postMessage, script->postWParam, 0);
        }
        // TRUE asks the dialog manager to put the focus on the control named in wParam.
        return TRUE;
    }
    if (message == WM_COMMAND && script) {
        script->commands.emplace_back(wParam, lParam);
        if (script->endOnCommand)
            EndDialog(hwnd, LOWORD(wParam));
        return TRUE;
    }
    // FALSE leaves every other message to the dialog manager's default handling.
    return FALSE;
}

TEST(Dialog, ControlsSitAtTheTemplateRectanglesTimesTwo) {
    TempMachine machine;
    Script script;
    HWND dialog = CreateDialogParamA(Instance(), MAKEINTRESOURCEA(kButtons), nullptr, ScriptProc,
                                     reinterpret_cast<LPARAM>(&script));
    ASSERT_NE(dialog, nullptr);
    // Client 568x218 at 0,0 plus a 3-pixel frame and an 18-pixel caption.
    ExpectRect(dialog, 0, 0, 574, 242);
    RECT client{};
    ASSERT_TRUE(GetClientRect(dialog, &client));
    EXPECT_EQ(client.right, 568);
    EXPECT_EQ(client.bottom, 218);
    // DS_MODALFRAME also yields WS_EX_DLGMODALFRAME, next to the template's WS_EX_APPWINDOW.
    EXPECT_EQ(layer::WindowExStyle(dialog) & (WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW),
              static_cast<DWORD>(WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW));
    EXPECT_TRUE(IsWindowVisible(dialog));
    struct Case {
        int id;
        RECT units;
        const char* text;
    } cases[] = {
        {1001, {56, 7, 221, 51}, "Static"},
        {3, {7, 80, 73, 22}, "Help"},
        {IDOK, {106, 80, 73, 22}, "Yes"},
        {IDCANCEL, {204, 80, 73, 22}, "No"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        HWND control = GetDlgItem(dialog, c.id);
        ASSERT_NE(control, nullptr);
        // 3 is the frame and 21 is the frame plus the caption, and units double. For Help, 3 + 7*2
        // = 17 and 21 + 80*2 = 181, and its size is 146 by 44 pixels.
        LONG x = 3 + c.units.left * 2;
        LONG y = 21 + c.units.top * 2;
        ExpectRect(control, x, y, x + c.units.right * 2, y + c.units.bottom * 2);
        char text[64];
        // GetDlgItemTextA returns the copied length without the terminator.
        EXPECT_EQ(GetDlgItemTextA(dialog, c.id, text, sizeof text), strlen(c.text));
        EXPECT_STREQ(text, c.text);
    }
    // WM_INITDIALOG named the first tab stop, and its TRUE put the focus there.
    EXPECT_EQ(script.initFocusArgument, GetDlgItem(dialog, 3));
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 3));
    EXPECT_TRUE(DestroyWindow(dialog));
    // DestroyWindow on a modeless dialog leaves its handle invalid.
    EXPECT_FALSE(IsWindow(dialog));
}

TEST(Dialog, PositionIsInTheOwnersClientAreaAndAPlainPopupHasNoFrame) {
    TempMachine machine;
    // WS_BORDER gives the owner a 1-pixel edge, so its client area starts at 101, 201.
    HWND owner = testing_support::CreateTestWindow("owner", WS_POPUP | WS_BORDER);
    ASSERT_TRUE(MoveWindow(owner, 100, 200, 300, 300, FALSE));
    HWND dialog = CreateDialogParamA(Instance(), MAKEINTRESOURCEA(kPlain), owner, ScriptProc, 0);
    ASSERT_NE(dialog, nullptr);
    // The template's 5, 6 units become 10, 12 pixels from the owner's client origin, and 50 by 20
    // units become 100 by 40 pixels. With WS_POPUP alone the window is exactly its client area.
    ExpectRect(dialog, 101 + 10, 201 + 12, 101 + 10 + 100, 201 + 12 + 40);
    // Not visible in its template: not shown.
    EXPECT_FALSE(IsWindowVisible(dialog));
    HWND hidden = GetDlgItem(dialog, 1002);
    EXPECT_FALSE(IsWindowVisible(hidden));
    // The static at 7, 7 units sits 14 pixels in from the dialog's corner, and its 30 by 8 units
    // become 60 by 16 pixels.
    ExpectRect(hidden, 111 + 14, 213 + 14, 111 + 14 + 60, 213 + 14 + 16);
    DestroyWindow(owner);
    EXPECT_FALSE(IsWindow(dialog));  // an owned dialog goes with its owner
}

TEST(Dialog, UnknownTemplateAndBadOwnerFail) {
    TempMachine machine;
    SetLastError(0);
    EXPECT_EQ(CreateDialogParamA(Instance(), MAKEINTRESOURCEA(999), nullptr, ScriptProc, 0),
              nullptr);
    // An unknown template number sets ERROR_RESOURCE_NAME_NOT_FOUND, and the modal call reports
    // the same failure as -1.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(DialogBoxParamA(Instance(), MAKEINTRESOURCEA(999), nullptr, ScriptProc, 0), -1);
    // This handle was a window and no longer is, so it can own no dialog and has none to end.
    HWND gone = testing_support::CreateTestWindow("gone");
    DestroyWindow(gone);
    EXPECT_EQ(CreateDialogParamA(Instance(), MAKEINTRESOURCEA(kButtons), gone, ScriptProc, 0),
              nullptr);
    EXPECT_FALSE(EndDialog(gone, 1));
}

// The keys and the close box, as the modal loop meets them.
TEST(Dialog, EnterEscAndTheCloseBoxEndAModalDialog) {
    TempMachine machine;
    struct Case {
        const char* what;
        WORD templ;
        UINT message;
        WPARAM wParam;
        INT_PTR result;
    } cases[] = {
        {"enter: the default button", kButtons, WM_KEYDOWN, VK_RETURN, IDOK},
        {"enter without a default button: IDOK", kNoDefault, WM_KEYDOWN, VK_RETURN, IDOK},
        {"esc", kButtons, WM_KEYDOWN, VK_ESCAPE, IDCANCEL},
        {"esc without a cancel button", kNoDefault, WM_KEYDOWN, VK_ESCAPE, IDCANCEL},
        {"close", kButtons, WM_CLOSE, 0, IDCANCEL},
        {"close box", kButtons, WM_SYSCOMMAND, SC_CLOSE, IDCANCEL},
    };
    // Each case posts its message from WM_INITDIALOG, so the message meets the running modal loop.
    // The dialog manager turns it into one BN_CLICKED command, and the script ends the dialog with
    // that id. Without a default button, Enter still means IDOK, and Esc means IDCANCEL even
    // though this template has no control with that id.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        script.postMessage = c.message;
        script.postWParam = c.wParam;
        EXPECT_EQ(DialogBoxParamA(Instance(), MAKEINTRESOURCEA(c.templ), nullptr, ScriptProc,
                                  reinterpret_cast<LPARAM>(&script)),
                  c.result);
        // Exactly one command is expected, so the key or close is not also acted on a second way.
        ASSERT_EQ(script.commands.size(), 1u);
        EXPECT_EQ(script.commands[0].first, MAKEWPARAM(c.result, BN_CLICKED));
    }
}

// A dialog procedure's FALSE lets the default handling run: a posted key
// that reaches a control (as IsDialogMessageA sees it) works too.
TEST(Dialog, KeysMeantForAControlAreTheDialogs) {
    TempMachine machine;
    Script script;
    script.endOnCommand = false;
    HWND dialog = CreateDialogParamA(Instance(), MAKEINTRESOURCEA(kButtons), nullptr, ScriptProc,
                                     reinterpret_cast<LPARAM>(&script));
    ASSERT_NE(dialog, nullptr);
    // The Enter is addressed to the static, a child of the dialog. IsDialogMessageA takes it and
    // clicks the default button, Yes.
    MSG key{GetDlgItem(dialog, 1001), WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
    EXPECT_TRUE(IsDialogMessageA(dialog, &key));
    HWND other = testing_support::CreateTestWindow("other");
    // This window lies outside the dialog, so IsDialogMessageA leaves its message alone and
    // returns FALSE.
    MSG elsewhere{other, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
    EXPECT_FALSE(IsDialogMessageA(dialog, &elsewhere));
    ASSERT_EQ(script.commands.size(), 1u);
    EXPECT_EQ(script.commands[0].first, MAKEWPARAM(IDOK, BN_CLICKED));
    // The lParam of BN_CLICKED is the clicked button's own handle.
    EXPECT_EQ(script.commands[0].second, reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    DestroyWindow(other);
    DestroyWindow(dialog);
}

TEST(Dialog, AClickReachesTheParentAsBnClickedUnlessDisabled) {
    TempMachine machine;
    Script script;
    script.endOnCommand = false;
    HWND dialog = CreateDialogParamA(Instance(), MAKEINTRESOURCEA(kButtons), nullptr, ScriptProc,
                                     reinterpret_cast<LPARAM>(&script));
    ASSERT_NE(dialog, nullptr);
    HWND help = GetDlgItem(dialog, 3);
    SendMessageA(help, BM_CLICK, 0, 0);
    ASSERT_EQ(script.commands.size(), 1u);
    EXPECT_EQ(script.commands[0].first, MAKEWPARAM(3, BN_CLICKED));
    EXPECT_EQ(script.commands[0].second, reinterpret_cast<LPARAM>(help));

    // EnableWindow returns nonzero only if the window was disabled before the call.
    EXPECT_FALSE(EnableWindow(help, FALSE));  // was enabled
    EXPECT_FALSE(IsWindowEnabled(help));
    // A click on a disabled button sends no command.
    SendMessageA(help, BM_CLICK, 0, 0);
    EXPECT_TRUE(EnableWindow(help, TRUE));  // was disabled
    // With the whole dialog disabled, neither a click nor Enter reaches the procedure.
    EnableWindow(dialog, FALSE);
    SendMessageA(help, BM_CLICK, 0, 0);
    SendMessageA(dialog, WM_KEYDOWN, VK_RETURN, 0);
    EnableWindow(dialog, TRUE);
    // With Cancel disabled, Esc and WM_CLOSE, which both mean IDCANCEL, press nothing.
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    SendMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
    SendMessageA(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(script.commands.size(), 1u);  // none of those pressed anything
    DestroyWindow(dialog);
}

// The owner is disabled while the modal dialog runs and enabled after.
TEST(Dialog, ModalLoopDisablesItsOwnerAndEndsOnQuit) {
    TempMachine machine;
    HWND owner = testing_support::CreateTestWindow("owner");
    // The procedure is a lambda without captures so that it can convert to a dialog procedure. It
    // reaches the test's data only through these statics.
    static HWND seenOwner;
    static BOOL ownerEnabledInside;
    seenOwner = owner;
    ownerEnabledInside = TRUE;
    auto proc = [](HWND hwnd, UINT message, WPARAM, LPARAM) -> INT_PTR {
        if (message == WM_INITDIALOG) {
            // Posted so that it is handled inside the running modal loop.
            PostMessageA(hwnd, WM_USER, 0, 0);
            return TRUE;
        }
        if (message == WM_USER) {
            // Read while the loop runs, to see that the owner is disabled at that point.
            ownerEnabledInside = IsWindowEnabled(seenOwner);
            EXPECT_EQ(GetParent(hwnd), seenOwner);
            // A quit message ends the modal loop, and the dialog then returns IDCANCEL.
            PostQuitMessage(5);
            return TRUE;
        }
        return FALSE;
    };
    EXPECT_EQ(DialogBoxParamA(Instance(), MAKEINTRESOURCEA(kButtons), owner, proc, 0), IDCANCEL);
    EXPECT_FALSE(ownerEnabledInside);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // The quit is there again for the caller's own loop.
    MSG message;
    // GetMessageA returns 0 for WM_QUIT, whose wParam is the code given to PostQuitMessage.
    ASSERT_EQ(GetMessageA(&message, nullptr, 0, 0), 0);
    EXPECT_EQ(message.wParam, 5u);
    DestroyWindow(owner);
}

// Looks up the machine's record for this dialog by its handle. The result is empty once the dialog
// is gone.
std::optional<layer::DialogRecord> DialogRecord(HWND dialog) {
    return layer::FindDialogRecord(layer::CurrentMachine().Folder(),
                                   reinterpret_cast<uintptr_t>(dialog));
}

// The records store handles as 64-bit numbers.
uint64_t Handle(HWND hwnd) {
    return reinterpret_cast<uintptr_t>(hwnd);
}

TEST(Dialog, RunStateRecordFollowsTextsAndMoves) {
    TempMachine machine;
    HWND dialog =
        CreateDialogParamA(Instance(), MAKEINTRESOURCEA(kButtons), nullptr, ScriptProc, 0);
    ASSERT_NE(dialog, nullptr);
    auto record = DialogRecord(dialog);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->owner, layer::ThisProcess());
    EXPECT_EQ(record->title, "buttons");
    EXPECT_EQ(record->templateNumber, 901);
    EXPECT_EQ(record->font, "9 System");
    // This is the screen rectangle, the same one GetWindowRect gives.
    EXPECT_EQ(record->rect, (layer::RecordRect{0, 0, 574, 242}));
    const uint64_t help = Handle(GetDlgItem(dialog, 3));
    ASSERT_GE(record->controls.size(), 3u);
    // Help is the third control: id 3, screen rectangle 17,181 to 163,225 from its units times two
    // plus the frame and caption, enabled, with its text.
    EXPECT_EQ(record->controls[2],
              (layer::ControlRecord{help, 3, "button", {17, 181, 163, 225}, true, "Help"}));
    EXPECT_EQ(record->controls[0].id, -1);
    // The SS_ICON static is reported with kind icon and its id of -1.
    EXPECT_EQ(record->controls[0].kind, "icon");

    EXPECT_TRUE(SetDlgItemTextA(dialog, 3, "Readme"));
    EXPECT_TRUE(SetWindowTextA(dialog, "Kestrand 1.0"));
    // Moving by 10, 20 shifts the window rectangle and every control rectangle in the record by
    // the same amounts, and the new texts are taken in too.
    MoveWindow(dialog, 10, 20, 574, 242, TRUE);  // repaints: the record follows
    record = DialogRecord(dialog);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, "Kestrand 1.0");
    EXPECT_EQ(record->rect, (layer::RecordRect{10, 20, 584, 262}));
    ASSERT_GE(record->controls.size(), 3u);
    EXPECT_EQ(record->controls[2],
              (layer::ControlRecord{help, 3, "button", {27, 201, 173, 245}, true, "Readme"}));
    // No control has this id, so the call fails.
    EXPECT_FALSE(SetDlgItemTextA(dialog, 4242, "x"));
    DestroyWindow(dialog);
    EXPECT_FALSE(DialogRecord(dialog));
}

TEST(Dialog, SetIconKeepsBothIcons) {
    TempMachine machine;
    HWND dialog =
        CreateDialogParamA(Instance(), MAKEINTRESOURCEA(kButtons), nullptr, ScriptProc, 0);
    ASSERT_NE(dialog, nullptr);
    HICON icon = LoadIconA(nullptr, IDI_APPLICATION);
    // WM_SETICON returns the icon it replaces, which is none at first for either size.
    EXPECT_EQ(SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon)), 0);
    EXPECT_EQ(SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon)), 0);
    // The big icon is still there after the small one was set, so the two are kept apart.
    EXPECT_EQ(SendMessageA(dialog, WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(icon));
    DestroyWindow(dialog);
}

// The dialog's own paint: the default button's dark frame moves to a push
// button that has the focus, and a button held down looks sunken.
TEST(Dialog, ButtonsShowDefaultFocusAndPressedLooks) {
    TempMachine machine;
    HWND dialog =
        CreateDialogParamA(Instance(), MAKEINTRESOURCEA(kButtons), nullptr, ScriptProc, 0);
    ASSERT_NE(dialog, nullptr);
    HWND help = GetDlgItem(dialog, 3);
    HWND yes = GetDlgItem(dialog, IDOK);
    // The top-left pixel of a button in the dialog's client area.
    auto corner = [&](HWND button) {
        InvalidateRect(dialog, nullptr, FALSE);
        UpdateWindow(dialog);
        RECT r{};
        GetWindowRect(button, &r);
        POINT at{r.left, r.top};
        ScreenToClient(dialog, &at);
        HDC hdc = GetDC(dialog);
        auto picture = layer::PictureOf(hdc);
        ReleaseDC(dialog, hdc);
        return picture ? picture->At(at.x, at.y) : 0xFFFFFFFFu;
    };
    constexpr uint32_t kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255),
                       kShadow = RGB(128, 128, 128);
    // With no focus, the dark frame belongs to the default button, Yes.
    SetFocus(nullptr);
    EXPECT_EQ(corner(yes), kBlack);
    EXPECT_EQ(corner(help), kWhite);

    // Putting the focus on a push button moves the dark frame to it and away from the default
    // button.
    SetFocus(help);
    EXPECT_EQ(corner(help), kBlack);
    EXPECT_EQ(corner(yes), kWhite);
    EXPECT_EQ(SendMessageA(help, BM_GETSTATE, 0, 0), BST_FOCUS);

    SetFocus(nullptr);
    // BM_SETSTATE with TRUE holds the button down. Its state becomes BST_PUSHED and its corner
    // turns shadow gray, then white again once it is released.
    SendMessageA(help, BM_SETSTATE, TRUE, 0);
    EXPECT_EQ(SendMessageA(help, BM_GETSTATE, 0, 0), BST_PUSHED);
    EXPECT_EQ(corner(help), kShadow);
    SendMessageA(help, BM_SETSTATE, FALSE, 0);
    EXPECT_EQ(corner(help), kWhite);
    DestroyWindow(dialog);
}

}  // namespace
