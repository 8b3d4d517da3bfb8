// The progress window: its place on the desktop, and its bar compared pixel
// by pixel with the drawing rules, from the pictures a real process painted.
#include "installer/progress_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/window_pictures.h"
#include "tests/support/bar_text.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::RunTool;
using testing_support::TempMachine;
namespace fs = std::filesystem;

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
// white right of it, except for the digits, which lie in their text box
// (centred, top at (h - font height) / 2). The real font's smoothed glyphs
// are blends of blue and white; the built-in font's are exactly the other
// colour, in 8 × 16 cells.
void CheckBar(const layer::Picture& p, const RECT& bar, int percent, bool builtInFont) {
    SCOPED_TRACE("percent " + std::to_string(percent));
    const int w = bar.right - bar.left;
    const int h = bar.bottom - bar.top;
    const int edge = percent * w / 100;
    testing_support::BarTextBox text;
    if (builtInFont) {
        const int textWidth = 8 * static_cast<int>(std::to_string(percent).size() + 1);
        text = {(w - textWidth) / 2, (h - 16) / 2, (w - textWidth) / 2 + textWidth,
                (h - 16) / 2 + 16};
    } else {
        text = testing_support::MeasureBarText(percent, w, h);
    }
    const int quarter = (text.right - text.left) / 4;
    int wrong = 0;
    int digitsLeft = 0;   // ink in the text's first quarter
    int digitsRight = 0;  // ink in its last quarter ('%')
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
            bool inText =
                inBar && text.Contains(bx, by) && bx > 0 && by > 0 && bx < w - 1 && by < h - 1;
            if (inText && c != expected) {
                if (builtInFont)
                    EXPECT_EQ(c, expected == kBlue ? kWhite : kBlue);
                else
                    EXPECT_TRUE(testing_support::IsBlueWhiteBlend(c)) << std::hex << c;
                if (bx < text.left + quarter)
                    ++digitsLeft;
                if (bx >= text.right - quarter)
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

// The probe paints with this computer's fonts, and again on a computer with
// none, where the built-in font draws and the journal says so once.
class ProgressWindowFonts : public ::testing::TestWithParam<bool> {};

TEST_P(ProgressWindowFonts, BarFollowsTheDrawingRulesAndIsClamped) {
    const bool builtInFont = GetParam();
    TempMachine machine(SavingPictures());
    fs::path noFonts = machine.Folder() / "no-fonts.conf";
    if (builtInFont) {
        std::ofstream(noFonts) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
        setenv("FONTCONFIG_FILE", noFonts.c_str(), 1);
    }
    auto result = RunTool("progress_probe", {"0", "33", "66", "100", "150", "-7"});
    unsetenv("FONTCONFIG_FILE");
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
        CheckBar(pictures[i], bar, shown[i], builtInFont);
    }
    // Beyond the ends the picture is the end's own.
    EXPECT_EQ(pictures[4].pixels, pictures[3].pixels);
    EXPECT_EQ(pictures[5].pixels, pictures[0].pixels);

    int fallbacks = 0;
    for (const auto& e : layer::ReadJournal(machine.Folder() / "journal"))
        fallbacks += e.kind == "font" && !e.fields.empty() && e.fields[0] == "fallback";
    EXPECT_EQ(fallbacks, builtInFont ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Fonts, ProgressWindowFonts, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BuiltIn" : "Real"; });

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
