// Implements bar_text.h.
#include "tests/support/bar_text.h"

#include <string>

namespace testing_support {

BarTextBox MeasureBarText(int percent, int w, int h) {
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    TEXTMETRICA metrics{};
    GetTextMetricsA(memory, &metrics);
    std::string text = std::to_string(percent) + "%";
    RECT size{0, 0, 0, 0};
    // DT_CALCRECT only measures: DrawText widens `size` to the text's extent and paints nothing,
    // so size.right is the text's width, while the height is taken from tmHeight.
    DrawTextA(memory, text.c_str(), -1, &size, DT_SINGLELINE | DT_CALCRECT);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    BarTextBox box;
    // Centring uses integer halves: a 30-pixel text in a 200-wide bar gives left 85 and right 115,
    // and an odd gap is rounded toward zero.
    box.left = (w - size.right) / 2;
    box.top = (h - metrics.tmHeight) / 2;
    box.right = box.left + size.right;
    box.bottom = box.top + metrics.tmHeight;
    return box;
}

}  // namespace testing_support
