// Top-level windows on a private Xvfb (display=x11): after each paint the
// screen shows the window's picture exactly, also when a repaint changes a
// small part only and just that part is sent.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/journal.h"
#include "platform/machine/machine_settings.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"
#include "tests/support/window_thread.h"
#include "tests/support/x_server.h"

namespace {

using testing_support::TempMachine;
using testing_support::WaitFor;
using testing_support::XServer;

constexpr COLORREF kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255), kGreen = RGB(0, 160, 0);

void Paint(HWND window, const RECT& r, COLORREF colour) {
    HDC dc = GetDC(window);
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    ReleaseDC(window, dc);
}

TEST(ScreenWindows, EveryRepaintReachesTheScreenWholeOrInPart) {
    XServer x;
    if (!x.Running())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    layer::Settings settings;
    ASSERT_TRUE(layer::SetSetting(&settings, "display", x.Setting()));
    TempMachine machine(settings);
    HWND window = testing_support::CreateTestWindow("Repainted", WS_POPUP);
    ASSERT_TRUE(window);
    MoveWindow(window, 100, 80, 120, 90, FALSE);
    ShowWindow(window, SW_SHOW);
    auto placed = [&] {
        auto w = x.FindWindow("Repainted");
        return w && w->mapped ? w : std::nullopt;
    };
    ASSERT_TRUE(WaitFor([&] { return placed().has_value(); }));
    const testing_support::XWindowInfo at = *placed();
    ASSERT_EQ(at.width, 120);

    struct Step {
        RECT area;
        COLORREF colour;
    };
    // The whole window, then parts: one in the middle, one at the right
    // edge, one at the bottom-left corner, and one that changes nothing.
    const Step steps[] = {{{0, 0, 120, 90}, kRed},
                          {{30, 20, 50, 40}, kBlue},
                          {{100, 5, 120, 15}, kGreen},
                          {{0, 70, 10, 90}, kBlue},
                          {{30, 20, 50, 40}, kBlue}};
    // What the window should show, pixel by pixel.
    std::vector<COLORREF> expected(120 * 90, 0);
    auto paint = [&](const RECT& area, COLORREF colour) {
        Paint(window, area, colour);
        for (int y = area.top; y < area.bottom; ++y)
            for (int x0 = area.left; x0 < area.right; ++x0)
                expected[y * 120 + x0] = colour;
    };
    int wrong = 0;
    auto screenShowsIt = [&] {
        layer::Picture screen = x.Screenshot();
        wrong = 0;
        for (int y = 0; y < 90; ++y)
            for (int x0 = 0; x0 < 120; ++x0)
                wrong += screen.At(at.x + x0, at.y + y) != expected[y * 120 + x0];
        return wrong == 0;
    };
    for (const Step& step : steps) {
        paint(step.area, step.colour);
        EXPECT_TRUE(WaitFor(screenShowsIt))
            << wrong << " pixels differ after painting " << step.area.left << "," << step.area.top;
    }
    // A burst, as the installer paints after each file: faster than the
    // screen's frames, so most paints wait; the last one still arrives.
    for (int column = 0; column < 120; ++column)
        paint(RECT{column, 50, column + 1, 60}, column % 2 ? kBlue : kGreen);
    EXPECT_TRUE(WaitFor(screenShowsIt)) << wrong << " pixels differ after the burst";
    DestroyWindow(window);
}

int DisplayLines(const TempMachine& machine, const std::string& what) {
    int n = 0;
    for (const auto& e : layer::ReadJournal(machine.Paths().JournalFile()))
        n += e.kind == "display" && !e.fields.empty() && e.fields[0] == what;
    return n;
}

// A program started a moment before its X server: it says so once, on
// standard error and in the journal, and when the server answers, the window
// it showed meanwhile appears there with what it painted.
TEST(ScreenWindows, AWindowShownBeforeItsDisplayAnswersAppearsWhenItDoes) {
    const int number = XServer::FreeDisplayNumber();
    ASSERT_GT(number, 0) << "no free display number";
    std::string name = std::to_string(number);
    name.insert(name.begin(), ':');
    layer::Settings settings;
    ASSERT_TRUE(layer::SetSetting(&settings, "display", "x11:" + name));
    TempMachine machine(settings);
    testing::internal::CaptureStderr();
    HWND window = testing_support::CreateTestWindow("Early", WS_POPUP);
    ASSERT_TRUE(window);
    MoveWindow(window, 100, 80, 120, 90, FALSE);
    ShowWindow(window, SW_SHOW);
    Paint(window, RECT{0, 0, 120, 90}, kRed);
    ASSERT_TRUE(WaitFor([&] { return DisplayLines(machine, "unavailable") == 1; }));

    XServer x(number);
    if (!x.Running()) {
        testing::internal::GetCapturedStderr();
        DestroyWindow(window);
        GTEST_SKIP() << "Xvfb is not installed or did not start on " << name;
    }
    std::optional<testing_support::XWindowInfo> shown;
    ASSERT_TRUE(WaitFor([&] {
        shown = x.FindWindow("Early");
        return shown && shown->mapped;
    })) << "the window never appeared";
    EXPECT_TRUE(WaitFor([&] { return x.Screenshot().At(shown->x + 60, shown->y + 45) == kRed; }));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(DisplayLines(machine, "unavailable"), 1);
    EXPECT_EQ(DisplayLines(machine, "available"), 1);
    size_t first = said.find(name);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(name, first + 1), std::string::npos) << said;
    DestroyWindow(window);
}

}  // namespace
