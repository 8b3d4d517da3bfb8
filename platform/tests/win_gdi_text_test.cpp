// Text in a device context: the built-in font's glyphs pixel by pixel, and
// where a text goes, how it is clipped and measured, and its colours.
#include "platform/calls/win_gdi_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/gdi_canvas.h"

namespace {

using testing_support::Canvas;
using testing_support::kBlack;
using testing_support::kBlue;
using testing_support::kRed;
using testing_support::kWhite;

// Each character drawn alone, compared with its picture: ink '#', background '.'.
TEST(DrawText, GlyphsOfTheBuiltInFont) {
    struct Case {
        const char* text;
        const char* rows[16];
    };
    const Case cases[] = {
        {"3",
         {"........", "........", "........", "........", "..###...", ".#...#..", ".....#..",
          "...##...", ".....#..", ".#...#..", "..###...", "........", "........", "........",
          "........", "........"}},
        {"%",
         {"........", "........", "........", "........", ".##.....", ".##..#..", "....#...",
          "...#....", "..#.....", ".#..##..", "....##..", "........", "........", "........",
          "........", "........"}},
        {"g",
         {"........", "........", "........", "........", "........", "........", "..####..",
          ".#...#..", ".#...#..", ".#...#..", "..####..", ".....#..", "..###...", "........",
          "........", "........"}},
        {"\x80",  // outside ASCII: a box
         {"........", "........", "........", "........", ".#####..", ".#...#..", ".#...#..",
          ".#...#..", ".#...#..", ".#...#..", ".#####..", "........", "........", "........",
          "........", "........"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Canvas canvas(8, 16, kRed);
        RECT cell{0, 0, 8, 16};
        EXPECT_EQ(DrawTextA(canvas.dc, c.text, -1, &cell, DT_SINGLELINE), 16);
        layer::Picture p = canvas.Pixels();
        for (int y = 0; y < 16; ++y) {
            std::string row;
            for (int x = 0; x < 8; ++x)
                row += p.At(x, y) == kBlack ? '#' : p.At(x, y) == kWhite ? '.' : '?';
            EXPECT_EQ(row, c.rows[y]) << "row " << y;
        }
    }
}

TEST(DrawText, PlacementClippingMeasuringAndColours) {
    Canvas canvas(40, 40, kRed);
    TEXTMETRICA m{};
    ASSERT_TRUE(GetTextMetricsA(canvas.dc, &m));
    EXPECT_EQ(m.tmHeight, 16);
    EXPECT_EQ(m.tmAveCharWidth, 8);

    RECT measure{5, 7, 5, 7};
    EXPECT_EQ(DrawTextA(canvas.dc, "12%", 3, &measure, DT_SINGLELINE | DT_CALCRECT), 16);
    EXPECT_EQ(measure.right, 5 + 24);
    EXPECT_EQ(measure.bottom, 7 + 16);
    EXPECT_EQ(canvas.Pixels().At(6, 8), kRed);  // measuring draws nothing

    EXPECT_EQ(SetTextColor(canvas.dc, kBlue), kBlack);
    EXPECT_EQ(SetTextColor(canvas.dc, kBlue), kBlue);
    // Centred both ways in 40×40: the cell at (12, 12); the count limits it.
    RECT box{0, 0, 40, 40};
    EXPECT_EQ(DrawTextA(canvas.dc, "8%junk", 2, &box, DT_SINGLELINE | DT_CENTER | DT_VCENTER),
              12 + 16);
    layer::Picture p = canvas.Pixels();
    EXPECT_EQ(p.At(11, 20), kRed);
    EXPECT_EQ(p.At(12, 12), kWhite);  // the opaque background fills the cell
    EXPECT_EQ(p.At(27, 27), kWhite);
    EXPECT_EQ(p.At(28, 20), kRed);
    EXPECT_EQ(p.At(12 + 1, 12 + 5), kBlue);  // '8': ink at its left stroke

    // Clipped to the rectangle unless DT_NOCLIP.
    Canvas clip(20, 20, kRed);
    RECT narrow{0, 0, 4, 4};
    DrawTextA(clip.dc, "W", 1, &narrow, DT_SINGLELINE);
    EXPECT_EQ(clip.Pixels().At(3, 3), kWhite);
    EXPECT_EQ(clip.Pixels().At(4, 4), kRed);
    DrawTextA(clip.dc, "W", 1, &narrow, DT_SINGLELINE | DT_NOCLIP);
    EXPECT_EQ(clip.Pixels().At(7, 15), kWhite);
}

}  // namespace
