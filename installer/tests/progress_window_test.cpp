// The progress window: its place on the desktop, and its bar compared pixel
// by pixel with the drawing rules, from the pictures a real process painted.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "installer/progress_window.h"
#include "platform/machine/machine.h"
#include "platform/machine/window_pictures.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::RunTool;
using testing_support::TempMachine;

constexpr uint32_t kBlue = RGB(0, 0, 255);
constexpr uint32_t kWhite = RGB(255, 255, 255);

layer::Settings SavingPictures() {
    layer::Settings settings;
    settings.other[layer::kSavePicturesSetting] = "on";
    return settings;
}

struct ProbeRun {
    std::string window;
    RECT rect{};
    RECT control{};
    std::vector<int> painted;
};

ProbeRun Parse(const std::string& out) {
    ProbeRun run;
    std::istringstream lines(out);
    std::string word;
    while (lines >> word) {
        if (word == "window") {
            lines >> run.window;
        } else if (word == "rect" || word == "control") {
            RECT& r = word == "rect" ? run.rect : run.control;
            lines >> r.left >> r.top >> r.right >> r.bottom;
        } else if (word == "painted") {
            int percent;
            lines >> percent;
            run.painted.push_back(percent);
        }
    }
    return run;
}

// Checks one picture of the window's client area against the rules for
// `percent` (already within 0..100): outside the bar the face colour; the
// bar's outer pixels blue; inside, blue left of (percent x w) / 100 and
// white right of it, except for the digits, which are the other colour and
// lie in their text box (centred, top at (h - 16) / 2).
void CheckBar(const layer::Picture& p, const RECT& bar, int percent) {
    SCOPED_TRACE("percent " + std::to_string(percent));
    const int w = bar.right - bar.left;
    const int h = bar.bottom - bar.top;
    const int edge = percent * w / 100;
    const int textWidth = 8 * static_cast<int>(std::to_string(percent).size() + 1);
    const int tx = (w - textWidth) / 2;
    const int ty = (h - 16) / 2;
    int wrong = 0;
    int digitsLeft = 0;   // ink in the first character's cell
    int digitsRight = 0;  // ink in the last character's cell ('%')
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            uint32_t c = p.At(x, y);
            int bx = x - bar.left;
            int by = y - bar.top;
            bool inBar = bx >= 0 && bx < w && by >= 0 && by < h;
            uint32_t expected;
            if (!inBar)
                expected = layer::kFaceColor;
            else if (bx == 0 || by == 0 || bx == w - 1 || by == h - 1)
                expected = kBlue;
            else
                expected = bx < edge ? kBlue : kWhite;
            bool inText = inBar && bx >= tx && bx < tx + textWidth && by >= ty && by < ty + 16 &&
                          bx > 0 && by > 0 && bx < w - 1 && by < h - 1;
            if (inText && c != expected && (c == kBlue || c == kWhite)) {
                uint32_t digit = expected == kBlue ? kWhite : kBlue;
                EXPECT_EQ(c, digit);
                if (bx < tx + 8)
                    ++digitsLeft;
                if (bx >= tx + textWidth - 8)
                    ++digitsRight;
                continue;
            }
            if (c != expected && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << c
                              << ", expected " << expected;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(digitsLeft, 0);
    EXPECT_GT(digitsRight, 0);
}

TEST(ProgressWindow, BarFollowsTheDrawingRulesAndIsClamped) {
    TempMachine machine(SavingPictures());
    auto result = RunTool("progress_probe", {"0", "33", "66", "100", "150", "-7"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ProbeRun run = Parse(result.out);
    ASSERT_EQ(run.painted, (std::vector<int>{0, 33, 66, 100, 150, -7}));

    // 206x30 units are 412x60 pixels, plus the 3-pixel modal frame, centred
    // on 1024x768 by x = (D.right + R.left - R.right) / 2 from 0,0.
    EXPECT_EQ(run.rect.left, (1024 + 0 - 418) / 2);
    EXPECT_EQ(run.rect.top, (768 + 0 - 66) / 2);
    EXPECT_EQ(run.rect.right - run.rect.left, 418);
    EXPECT_EQ(run.rect.bottom - run.rect.top, 66);
    // Control 1002 at 7,7 units in the client area, 192x16 units.
    EXPECT_EQ(run.control.left - run.rect.left, 3 + 14);
    EXPECT_EQ(run.control.top - run.rect.top, 3 + 14);
    EXPECT_EQ(run.control.right - run.control.left, 384);
    EXPECT_EQ(run.control.bottom - run.control.top, 32);

    // The bar is measured from the window's outer edge but drawn in the
    // client area: a frame's width right of and below the hidden control.
    RECT controlInClient{run.control.left - run.rect.left - 3, run.control.top - run.rect.top - 3,
                         run.control.right - run.rect.left - 3,
                         run.control.bottom - run.rect.top - 3};
    RECT bar{controlInClient.left + 3, controlInClient.top + 3, controlInClient.right + 3,
             controlInClient.bottom + 3};

    std::vector<layer::Picture> pictures;
    for (auto& p : layer::SavedPictures(machine.Folder())) {
        if (p.window == run.window)
            pictures.push_back(std::move(p));
    }
    ASSERT_EQ(pictures.size(), 6u);  // one a paint, nothing else painted
    const int shown[] = {0, 33, 66, 100, 100, 0};
    for (size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_EQ(pictures[i].width, 412);
        ASSERT_EQ(pictures[i].height, 60);
        CheckBar(pictures[i], bar, shown[i]);
    }
    // Beyond the ends the picture is the end's own.
    EXPECT_EQ(pictures[4].pixels, pictures[3].pixels);
    EXPECT_EQ(pictures[5].pixels, pictures[0].pixels);
}

LRESULT CALLBACK PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST(ProgressWindow, CenterOnDesktopUsesTheIntegerFormula) {
    layer::Settings settings;
    settings.desktop = "801x601";
    TempMachine machine(settings);
    static ATOM atom = [] {
        WNDCLASSA c{};
        c.lpfnWndProc = PlainProc;
        c.lpszClassName = "CentreProbe";
        return RegisterClassA(&c);
    }();
    ASSERT_NE(atom, 0);
    struct Case {
        RECT before;
        POINT after;
    } cases[] = {
        {{0, 0, 418, 66}, {(801 + 0 - 418) / 2, (601 + 0 - 66) / 2}},
        {{500, 500, 701, 551}, {(801 + 500 - 701) / 2, (601 + 500 - 551) / 2}},
        // Wider than the desktop: a negative x, truncated toward zero.
        {{0, 0, 1000, 10}, {(801 - 1000) / 2, (601 - 10) / 2}},
    };
    for (const Case& c : cases) {
        HWND hwnd = CreateWindowExA(0, "CentreProbe", "", WS_POPUP, c.before.left, c.before.top,
                                    c.before.right - c.before.left, c.before.bottom - c.before.top,
                                    nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd, nullptr);
        CenterOnDesktop(hwnd);
        RECT r{};
        GetWindowRect(hwnd, &r);
        EXPECT_EQ(r.left, c.after.x);
        EXPECT_EQ(r.top, c.after.y);
        EXPECT_EQ(r.right - r.left, c.before.right - c.before.left);
        EXPECT_EQ(r.bottom - r.top, c.before.bottom - c.before.top);
        DestroyWindow(hwnd);
    }
}

}  // namespace
