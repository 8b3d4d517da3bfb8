// Text in a device context: the built-in font's glyphs pixel by pixel, and,
// with the real fonts, where a text goes, how it is clipped and measured, its
// colours, the machine's code page and the characters no face holds.
#include "platform/calls/gdi/win_gdi_text.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/calls/gdi/bitmap_font.h"
#include "platform/machine/journal.h"
#include "platform/machine/machine.h"
#include "tests/support/bar_text.h"
#include "tests/support/gdi_canvas.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::Canvas;
using testing_support::kBlack;
using testing_support::kBlue;
using testing_support::kRed;
using testing_support::kWhite;
using testing_support::TempMachine;

// The built-in font, which draws text on a computer without a usable font:
// each character compared with its picture, ink '#', background '.'.
TEST(BuiltInFont, GlyphsOfItsCharacters) {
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
        const layer::Glyph& glyph = layer::GlyphOf(static_cast<unsigned char>(c.text[0]));
        for (int y = 0; y < 16; ++y) {
            std::string row;
            for (int x = 0; x < 8; ++x)
                row += glyph.At(x, y) ? '#' : '.';
            EXPECT_EQ(row, c.rows[y]) << "row " << y;
        }
    }
}

TEST(DrawText, PlacementClippingMeasuringAndColours) {
    Canvas canvas(60, 40, kRed);
    TEXTMETRICA m{};
    ASSERT_TRUE(GetTextMetricsA(canvas.dc, &m));
    // The system font's real face: a line a little over its 13-pixel em.
    EXPECT_GE(m.tmHeight, 13);
    EXPECT_LE(m.tmHeight, 20);
    EXPECT_EQ(m.tmHeight, m.tmAscent + m.tmDescent);
    EXPECT_GT(m.tmAveCharWidth, 3);

    RECT measure{5, 7, 5, 7};
    EXPECT_EQ(DrawTextA(canvas.dc, "12%", 3, &measure, DT_SINGLELINE | DT_CALCRECT), m.tmHeight);
    const int width = measure.right - 5;
    EXPECT_GT(width, 3 * 4);
    EXPECT_LT(width, 3 * 16);
    EXPECT_EQ(measure.bottom, 7 + m.tmHeight);
    EXPECT_EQ(canvas.Pixels().At(6, 8), kRed);  // measuring draws nothing
    RECT longer{0, 0, 0, 0};
    DrawTextA(canvas.dc, "12%junk", -1, &longer, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_GT(longer.right, width);

    EXPECT_EQ(SetTextColor(canvas.dc, kBlue), kBlack);
    EXPECT_EQ(SetTextColor(canvas.dc, kBlue), kBlue);
    // Centred both ways: the count limits the text to "12%".
    RECT box{0, 0, 60, 40};
    const int left = (60 - width) / 2, top = (40 - m.tmHeight) / 2;
    EXPECT_EQ(DrawTextA(canvas.dc, "12%junk", 3, &box, DT_SINGLELINE | DT_CENTER | DT_VCENTER),
              top + m.tmHeight);
    layer::Picture p = canvas.Pixels();
    int ink = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            bool inside = x >= left && x < left + width && y >= top && y < top + m.tmHeight;
            if (!inside)
                ASSERT_EQ(p.At(x, y), kRed) << x << "," << y;
            else if (p.At(x, y) != kWhite)
                ink += testing_support::IsBlueWhiteBlend(p.At(x, y)) ? 1 : 1000;
        }
    }
    EXPECT_GT(ink, 20);    // blue digits
    EXPECT_LT(ink, 1000);  // on the opaque white background, nothing else

    // Clipped to the rectangle unless DT_NOCLIP.
    Canvas clip(30, 30, kRed);
    RECT narrow{0, 0, 4, 4};
    DrawTextA(clip.dc, "W", 1, &narrow, DT_SINGLELINE);
    EXPECT_EQ(clip.Pixels().At(3, 3), kWhite);
    EXPECT_EQ(clip.Pixels().At(4, 4), kRed);
    DrawTextA(clip.dc, "W", 1, &narrow, DT_SINGLELINE | DT_NOCLIP);
    EXPECT_NE(clip.Pixels().At(5, m.tmHeight - 2), kRed);

    // Transparent text leaves what is under it.
    Canvas over(60, 40, kRed);
    EXPECT_EQ(SetBkMode(over.dc, TRANSPARENT), OPAQUE);
    RECT whole{0, 0, 60, 40};
    DrawTextA(over.dc, "12%", 3, &whole, DT_SINGLELINE);
    int white = 0;
    layer::Picture q = over.Pixels();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            white += q.At(x, y) == kWhite;
    EXPECT_EQ(white, 0);
    EXPECT_EQ(SetBkMode(over.dc, 7), 0);
}

// Narrow text is the machine's ANSI code page: on a Japanese machine 0x82A0
// is HIRAGANA A, which a face holds; 0xF040, the first user-defined
// character (U+E000), no face holds, and the journal names it once however
// often it is drawn.
TEST(DrawText, NarrowTextInTheMachinesCodePageAndMissingCharactersJournaledOnce) {
    layer::Settings settings;
    settings.lang = "0411";
    std::tie(settings.oemCp, settings.ansiCp) = layer::CodePagesForLanguage(0x0411);
    TempMachine machine(settings);
    Canvas canvas(60, 30, kRed);
    RECT box{0, 0, 60, 30};
    RECT one{0, 0, 0, 0}, two{0, 0, 0, 0};
    DrawTextA(canvas.dc, "\x82\xA0", 2, &one, DT_SINGLELINE | DT_CALCRECT);
    DrawTextA(canvas.dc, "\x82\xA0\x82\xA0", 4, &two, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_GT(one.right, 6);  // one wide character, not two narrow ones
    EXPECT_GT(two.right, one.right);
    for (int i = 0; i < 3; ++i)
        DrawTextA(canvas.dc, "a\xF0\x40\x82\xA0", -1, &box, DT_SINGLELINE);
    std::vector<std::string> missing;
    for (const auto& e : layer::ReadJournal(machine.Folder() / "journal"))
        if (e.kind == "font" && !e.fields.empty() && e.fields[0] == "missing")
            missing.push_back(e.fields.size() > 1 ? e.fields[1] : "");
    EXPECT_EQ(missing, std::vector<std::string>{"U+E000"});
}

}  // namespace
