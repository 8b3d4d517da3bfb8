// The main dialog's template (102) as the layer builds it: controls at the
// template's rectangles, the keys and the close box, a click on the Help
// button; and desk dialog / desk press against the dialog in another
// process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/installer_resources.h"
#include "platform/machine/machine.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::TempMachine;
using testing_support::WaitFor;

// What RecordingProc notes for a test: each WM_COMMAND's wParam, a message to post to the dialog
// once it is initialised (0 posts nothing), and whether a command ends the dialog. With `end`
// true, the first command closes it with the command's id as the result.
struct Seen {
    std::vector<WPARAM> commands;
    UINT post = 0;
    WPARAM postWParam = 0;
    bool end = true;
};

INT_PTR CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Set from WM_INITDIALOG's lParam and kept between calls, so only one dialog at a time can
    // record. A dialog created with lParam 0 sets it to null, and its commands are then neither
    // recorded nor used to end it.
    static Seen* seen = nullptr;
    if (message == WM_INITDIALOG) {
        seen = reinterpret_cast<Seen*>(lParam);
        // Posting, not sending, means the key, close or WM_USER is handled once the modal loop
        // runs, after creation has finished.
        if (seen && seen->post)
            PostMessageA(hwnd, seen->post, seen->postWParam, 0);
        return TRUE;
    }
    if (message == WM_COMMAND && seen) {
        seen->commands.push_back(wParam);
        if (seen->end)
            EndDialog(hwnd, LOWORD(wParam));
        return TRUE;
    }
    // FALSE leaves every other message to the default dialog handling, which turns Enter, Esc and
    // the close box into commands.
    return FALSE;
}

TEST(SetupDialogTemplate, ControlsSitAtTheTemplatesRectangles) {
    // Traditional Chinese: the template's texts read back through code page 950.
    TempMachine machine(testing_support::FamilyNt(0x0404));
    EnsureInstallerResources();
    // Modeless and with no Seen, so nothing here records or ends it; it is destroyed by hand at
    // the end.
    HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(SETUP_DIALOG_ID),
                                     nullptr, RecordingProc, 0);
    ASSERT_NE(dialog, nullptr);
    RECT r{};
    GetWindowRect(dialog, &r);
    // Dialog units are doubled here: 284 units give a 568-pixel client, plus a 3-pixel frame on
    // each side, giving 574. The 109 units give 218, plus 6 for the frame and 18 for the caption,
    // giving 242. These are the same 574 and 242 the desk listing shows.
    EXPECT_EQ(r.right - r.left, 284 * 2 + 6);
    EXPECT_EQ(r.bottom - r.top, 109 * 2 + 6 + 18);
    GetClientRect(dialog, &r);
    EXPECT_EQ(r.right, 568);
    EXPECT_EQ(r.bottom, 218);
    char text[64];
    GetWindowTextA(dialog, text, sizeof text);
    EXPECT_STREQ(text, "setup");
    EXPECT_EQ(layer::WindowExStyle(dialog),
              static_cast<DWORD>(WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME));

    struct Case {
        int id;
        LONG x, y, cx, cy;
        const char* utf8;
    } cases[] = {
        {1001, 56, 7, 221, 51, "Static"},
        {3, 7, 80, 73, 22, "確定"},
        {IDOK, 106, 80, 73, 22, "確定"},
        {IDCANCEL, 204, 80, 73, 22, "取消"},
    };
    // Control rectangles are measured from the client area's screen origin. For example, IDOK at
    // 106,80 units lands at 212,160, which is 215,181 in the desk listing once the 3-pixel frame
    // and 18-pixel caption are added.
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        HWND control = GetDlgItem(dialog, c.id);
        ASSERT_NE(control, nullptr);
        GetWindowRect(control, &r);
        EXPECT_EQ(r.left - origin.x, c.x * 2);
        EXPECT_EQ(r.top - origin.y, c.y * 2);
        EXPECT_EQ(r.right - r.left, c.cx * 2);
        EXPECT_EQ(r.bottom - r.top, c.cy * 2);
        GetWindowTextA(control, text, sizeof text);
        // The ANSI text comes back in code page 950 bytes, so it is widened through that code page
        // and turned into UTF-8 before comparing.
        EXPECT_EQ(layer::WideToUtf8(layer::NarrowToWide(text, 950)), c.utf8);
    }
    // The icon control has no id of its own: it is the first child.
    auto children = layer::ChildWindows(dialog);
    // The icon, the static and the three buttons. The icon's 34,42 is 17,21 units doubled.
    ASSERT_EQ(children.size(), 5u);
    EXPECT_EQ(GetDlgCtrlID(children[0]), -1);
    GetWindowRect(children[0], &r);
    EXPECT_EQ(r.left - origin.x, 34);
    EXPECT_EQ(r.top - origin.y, 42);
    EXPECT_EQ(r.right - r.left, 40);
    DestroyWindow(dialog);
}

TEST(SetupDialogTemplate, KeysCloseBoxAndHelpClick) {
    TempMachine machine;
    EnsureInstallerResources();
    struct Case {
        const char* what;
        UINT message;
        WPARAM wParam;
        INT_PTR result;
    } cases[] = {
        {"enter", WM_KEYDOWN, VK_RETURN, IDOK},
        {"esc", WM_KEYDOWN, VK_ESCAPE, IDCANCEL},
        {"close box", WM_SYSCOMMAND, SC_CLOSE, IDCANCEL},
        {"help button", BM_CLICK, 0, HELP_BUTTON_ID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        // A click cannot be posted to the dialog itself, so WM_USER stands for it and clickProc
        // turns it into BM_CLICK on the Help button. Every other case posts its own message.
        seen.post = c.message == BM_CLICK ? WM_USER : c.message;
        seen.postWParam = c.wParam;
        if (c.message == BM_CLICK) {
            // A click on button 3, from within the dialog's loop.
            static auto clickProc = [](HWND hwnd, UINT message, WPARAM wParam,
                                       LPARAM lParam) -> INT_PTR {
                if (message == WM_USER) {
                    SendMessageA(GetDlgItem(hwnd, HELP_BUTTON_ID), BM_CLICK, 0, 0);
                    return TRUE;
                }
                return RecordingProc(hwnd, message, wParam, lParam);
            };
            EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(SETUP_DIALOG_ID),
                                      nullptr, clickProc, reinterpret_cast<LPARAM>(&seen)),
                      c.result);
        } else {
            EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(SETUP_DIALOG_ID),
                                      nullptr, RecordingProc, reinterpret_cast<LPARAM>(&seen)),
                      c.result);
        }
        // Exactly one command, whose low word is the expected result. This shows that keys and the
        // close box arrive as button commands and that the first of them ends the dialog.
        ASSERT_EQ(seen.commands.size(), 1u);
        EXPECT_EQ(seen.commands[0], MAKEWPARAM(c.result, BN_CLICKED));
    }
}

bool DialogShows(const std::string& text) {
    // Polls another process: true once `desk dialog` lists a line holding this text.
    return RunDesk({"dialog"}).out.find(text) != std::string::npos;
}

TEST(DeskDialog, ListsTheDialogAndPressesItsButtonsFromOutside) {
    TempMachine machine;
    // The header alone means no dialog is listed.
    const char kHeader[] = "# window\tid\tclass\ttext\tleft\ttop\tright\tbottom\tvisible\n";
    EXPECT_EQ(RunDesk({"dialog"}).out, kHeader);
    struct Case {
        const char* button;
        const char* lines;  // what the probe prints
    } cases[] = {
        {"help", "command 3 0"},  // by text, without '&' and case
        {"3", "command 3 0"},
        {"{enter}", "command 1 0\nresult 1"},
    };
    RunningProgram probe("dialog_probe", {});
    auto ready = probe.ReadLine();
    // The probe's first line is "ready " followed by its dialog's handle, which is taken from
    // character 6 on.
    ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0);
    std::string handle = ready->substr(6);
    ASSERT_TRUE(WaitFor([] { return DialogShows("&Help"); }));
    // At 0,0 as its template places it: centring is the framework's.
    auto listed = RunDesk({"dialog", handle});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, std::string(kHeader) + handle +
                              "\t102\tdialog\tsetup\t0\t0\t574\t242\tyes\n" + handle +
                              "\t-1\ticon\t#129\t37\t63\t77\t103\tyes\n" + handle +
                              "\t1001\tstatic\tStatic\t115\t35\t557\t137\tyes\n" + handle +
                              "\t3\tbutton\t&Help\t17\t181\t163\t225\tyes\n" + handle +
                              "\t1\tbutton\t??\t215\t181\t361\t225\tyes\n" + handle +
                              "\t2\tbutton\t??\t411\t181\t557\t225\tyes\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto pressed = RunDesk({"press", "setup", c.button});
        EXPECT_EQ(pressed.exitCode, 0) << pressed.err;
        std::string lines = probe.ReadLine().value_or("");
        // Enter ends the probe's dialog, so it prints a result line after the command line, and
        // both are read.
        if (std::string(c.lines).find('\n') != std::string::npos)
            lines.append("\n").append(probe.ReadLine().value_or(""));
        EXPECT_EQ(lines, c.lines);
    }
    // Once the probe has exited, the listing is back to its bare header.
    EXPECT_EQ(probe.Wait(), 0);
    EXPECT_EQ(RunDesk({"dialog"}).out, kHeader);
}

TEST(DeskDialog, EscMissingThingsAndUsage) {
    TempMachine machine;
    RunningProgram probe("dialog_probe", {});
    auto ready = probe.ReadLine();
    ASSERT_TRUE(ready);
    ASSERT_TRUE(WaitFor([] { return DialogShows("&Help"); }));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"press", "setup", "Nope"}, 1},     // no such button
        {{"press", "setup", "1001"}, 1},     // a static is not a button
        {{"press", "No Such", "{esc}"}, 1},  // no such dialog
        {{"dialog", "No Such"}, 1},         {{"press", "setup"}, 2}, {{"dialog", "a", "b"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto run = RunDesk(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_FALSE(run.err.empty());
    }
    // The dialog is found by its class name here. Esc reaches it as command 2, which ends it with
    // result 2.
    EXPECT_EQ(RunDesk({"press", "#32770", "{esc}"}).exitCode, 0);
    EXPECT_EQ(probe.ReadLine(), "command 2 0");
    EXPECT_EQ(probe.ReadLine(), "result 2");
    EXPECT_EQ(probe.Wait(), 0);
}

}  // namespace

namespace {

TEST(SetupDialogTemplate, TheOneIconIsA32By32SixteenColourImage) {
    TempMachine machine;
    EnsureInstallerResources();
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(SETUP_ICON_ID));
    ASSERT_NE(icon, nullptr);
    // The icon resource holds one image, described as width x height x colours.
    EXPECT_EQ(layer::IconImagesText(layer::IconImages(icon)), "32x32x16");
    // The window icon the dialog asks for is not among the resources.
    EXPECT_EQ(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(WINDOW_ICON_ID)), nullptr);
}

}  // namespace
