// desk windows and desk close: the machine's windows from outside.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/machine/machine.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"
#include "tests/support/window_thread.h"

namespace {

using testing_support::CountSeen;
using testing_support::kTestClass;
using testing_support::RunDesk;
using testing_support::TempMachine;
using testing_support::WaitFor;
using testing_support::WindowThread;

// Formats a handle in lowercase hex with 0x, matching how desk windows prints handles; 32 bytes
// hold 0x plus 16 digits.
std::string HandleText(HWND hwnd) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
    return text;
}

// One expected row of desk windows; the pid is this test's own, since the windows are created in
// this process.
std::string Line(HWND hwnd, const std::string& title, const char* visible) {
    return HandleText(hwnd) + "\t" + std::to_string(getpid()) + "\t" + kTestClass + "\t" + title +
           "\t" + visible + "\n";
}

TEST(DeskWindows, ListsWindowsWithTitlesSetFromAnotherThread) {
    TempMachine machine;  // ANSI code page 1252
    WindowThread hidden("Kestrand Control");
    WindowThread shown("Setup", WS_VISIBLE);
    // The reader thread's debug view: a cross-thread SetWindowTextA.
    ASSERT_TRUE(SetWindowTextA(hidden.Window(), "K\xe4stchen\t33"));
    auto listed = RunDesk({"windows"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "# handle\tpid\tclass\ttitle\tvisible\n" +
                              Line(hidden.Window(), "K\u00e4stchen\\t33", "no") +
                              Line(shown.Window(), "Setup", "yes"));
    EXPECT_EQ(RunDesk({"windows", "extra"}).exitCode, 2);
}

TEST(DeskClose, NamesAWindowByTitleClassOrHandle) {
    enum Naming { kTitle, kClass, kHandle };
    for (Naming naming : {kTitle, kClass, kHandle}) {
        SCOPED_TRACE(naming);
        TempMachine machine;
        WindowThread window("Kestrand Control");
        // The class is given in lowercase; FindNamedWindow compares classes without case.
        std::string name = naming == kTitle   ? "Kestrand Control"
                           : naming == kClass ? "kestrandtestwindow"
                                              : HandleText(window.Window());
        auto closed = RunDesk({"close", name});
        EXPECT_EQ(closed.exitCode, 0) << closed.err;
        // WM_CLOSE reached the window's loop, and DefWindowProcA destroyed it.
        ASSERT_TRUE(WaitFor([&] { return window.Ended(); }));
        // Exactly one WM_CLOSE was delivered, and the window was destroyed as a result.
        EXPECT_EQ(CountSeen(window.Window(), WM_CLOSE), 1);
        EXPECT_FALSE(IsWindow(window.Window()));
        EXPECT_EQ(RunDesk({"windows"}).out, "# handle\tpid\tclass\ttitle\tvisible\n");
    }
}

TEST(DeskClose, MissingOrAmbiguousWindowsAndWrongUsage) {
    TempMachine machine;
    EXPECT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 1);
    WindowThread one("one");
    WindowThread two("two");
    // Both windows share kTestClass, so the class names two windows: exit 1 with a message asking
    // for a handle.
    auto ambiguous = RunDesk({"close", kTestClass});
    EXPECT_EQ(ambiguous.exitCode, 1);
    EXPECT_NE(ambiguous.err.find("handle"), std::string::npos) << ambiguous.err;
    // A handle that names no window exits 1; both windows stay open after every failure.
    EXPECT_EQ(RunDesk({"close", "0x1"}).exitCode, 1);
    EXPECT_EQ(RunDesk({"close"}).exitCode, 2);
    EXPECT_EQ(RunDesk({"close", "one", "two"}).exitCode, 2);
    EXPECT_TRUE(IsWindow(one.Window()));
    EXPECT_TRUE(IsWindow(two.Window()));
}

}  // namespace
