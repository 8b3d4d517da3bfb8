// Tests of platform/linux/text_faces.h.
#include "platform/linux/text_faces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using layer::Font;
using layer::TextFaces;

// Every test draws on the one shared TextFaces; when Get finds no usable font this throws, which
// fails the calling test instead of dereferencing a null.
const TextFaces& Faces() {
    const TextFaces* faces = TextFaces::Get();
    if (!faces)
        throw std::runtime_error("no usable font on this computer");
    return *faces;
}

// A row-major pixel buffer filled with one colour; At indexes y * width + x without checking
// bounds.
struct Raster {
    int width, height;
    std::vector<uint32_t> pixels;
    Raster(int w, int h, uint32_t fill) : width(w), height(h), pixels(w * h, fill) {}
    // The target spans the whole raster, and its clip covers the full width and height.
    layer::TextTarget Target() { return {pixels.data(), width, height, 0, 0, width, height}; }
    uint32_t At(int x, int y) const { return pixels[y * width + x]; }
};

// The product's own texts in each of its languages: every character has a
// face, and each measures to a sensible box.
struct LanguageCase {
    uint16_t langId;
    const char* text;
};

class TextFacesLanguages : public ::testing::TestWithParam<LanguageCase> {};

// For a 13-pixel font the text must fit on one line, be between 13 and 26 pixels tall, and have
// its ascent inside that height.
TEST_P(TextFacesLanguages, EveryCharacterHasAFaceAndAMeasure) {
    const auto& c = GetParam();
    Font font{"System", 13, false, c.langId};
    EXPECT_TRUE(Faces().Missing(font, c.text).empty());
    layer::TextSize size = Faces().Measure(font, c.text);
    EXPECT_GT(size.width, 0);
    EXPECT_GE(size.height, 13);
    EXPECT_LE(size.height, 13 * 2);
    EXPECT_EQ(size.lines, 1);
    EXPECT_GT(size.ascent, 0);
    EXPECT_LT(size.ascent, size.height);
}

// The German text is split into two literals after \xB6 because the hex escape would otherwise
// swallow the hex digit c that follows it.
INSTANTIATE_TEST_SUITE_P(
    ProductTexts, TextFacesLanguages,
    ::testing::Values(LanguageCase{0x0409, "Do you want to install Kestrand on this computer?"},
                      LanguageCase{0x0407,
                                   "M\xC3\xB6"
                                   "chten Sie Kestrand installieren? Ja Nein"},
                      LanguageCase{0x0411,
                                   "\xE3\x81\xAF\xE3\x81\x84 \xE3\x81\x84\xE3\x81\x84\xE3\x81\x88"},
                      LanguageCase{0x0804, "\xE6\x98\xAF \xE5\x90\xA6 \xE5\xAE\x89\xE8\xA3\x85"},
                      LanguageCase{0x0404, "\xE6\x98\xAF \xE5\x90\xA6 \xE5\xAE\x89\xE8\xA3\x9D"}));

TEST(TextFaces, ACharacterNoFaceHoldsIsReportedOnce) {
    Font font{"System", 13, false, 0x0409};
    // U+E000 (private use) twice, between characters every face has.
    auto missing = Faces().Missing(font,
                                   "a\xEE\x80\x80 b \xEE\x80\x80"
                                   "c");
    // The same character appearing twice is reported once.
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0], U'\uE000');
    // Line ends and tabs are control characters, and they are not reported as missing.
    EXPECT_TRUE(Faces().Missing(font, "line\r\nends\tand tabs").empty());
}

TEST(TextFaces, DrawsInkOnlyInsideItsBoxAndTheClip) {
    Font font{"System", 13, false, 0x0409};
    layer::TextSize size = Faces().Measure(font, "Yes");
    Raster r(60, 30, 0xFFFFFF);
    Faces().Draw(r.Target(), font, "Yes", 10, 5, {0x000000, std::nullopt});
    int inked = 0;
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            if (r.At(x, y) == 0xFFFFFF)
                continue;
            ++inked;
            // Ink may only fall inside the measured box placed at (10, 5).
            EXPECT_TRUE(x >= 10 && x < 10 + size.width && y >= 5 && y < 5 + size.height)
                << x << "," << y;
        }
    }
    EXPECT_GT(inked, 20);

    // A clip that cuts the text in half leaves the other half white.
    Raster clipped(60, 30, 0xFFFFFF);
    layer::TextTarget t = clipped.Target();
    // The clip ends halfway across the text: a width of 24 puts clipRight at 22, and every column
    // from there to the right must stay white.
    t.clipRight = 10 + size.width / 2;
    Faces().Draw(t, font, "Yes", 10, 5, {0x000000, std::nullopt});
    for (int y = 0; y < clipped.height; ++y)
        for (int x = t.clipRight; x < clipped.width; ++x)
            ASSERT_EQ(clipped.At(x, y), 0xFFFFFFu) << x << "," << y;
}

TEST(TextFaces, OpaqueTextFillsItsBoxWithTheBackground) {
    Font font{"System", 13, false, 0x0409};
    layer::TextSize size = Faces().Measure(font, "33%");
    Raster r(60, 30, 0xFFFFFF);
    // The second colour makes the text opaque: the box is filled with 0xFF0000 and the glyphs are
    // drawn in 0xFFFFFF.
    Faces().Draw(r.Target(), font, "33%", 0, 0, {0xFFFFFF, 0xFF0000u});
    int blue = 0, white = 0;
    // Only pixels that are exactly one of the two colours count, each into its own tally; an
    // anti-aliased edge pixel such as 0x808080 adds 0 to white.
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            (r.At(x, y) == 0xFF0000u ? blue : white) +=
                r.At(x, y) == 0xFF0000u || r.At(x, y) == 0xFFFFFFu;
    EXPECT_GT(blue, 0);
    EXPECT_GT(white, 0);  // the glyphs in the text colour
    // Just right of the box the raster keeps its fill, so the background covers the box only.
    EXPECT_EQ(r.At(size.width + 1, 0), 0xFFFFFFu);
}

TEST(TextFaces, WrapsAtWordsWithinTheWidth) {
    Font font{"System", 13, false, 0x0409};
    const char* text = "Do you want to install Kestrand on this computer?";
    layer::TextSize one = Faces().Measure(font, text);
    // Half the single-line width forces at least one break at a word.
    layer::TextSize wrapped = Faces().MeasureWrapped(font, text, one.width / 2);
    EXPECT_GE(wrapped.lines, 2);
    EXPECT_LE(wrapped.width, one.width / 2);
    EXPECT_GT(wrapped.height, one.height);
    // Explicit line ends count as well.
    EXPECT_EQ(Faces().MeasureWrapped(font, "a\nb\nc", 500).lines, 3);
}

TEST(TextFaces, InvalidTextIsDrawnNotRefused) {
    Font font{"System", 13, false, 0x0409};
    // The literal is split after \xFE so that cd is not read as part of the escape; the invalid
    // bytes still take width.
    layer::TextSize size = Faces().Measure(font,
                                           "ab\xFF\xFE"
                                           "cd");
    EXPECT_GT(size.width, Faces().Measure(font, "abcd").width);
    Raster r(10, 10, 0);
    // A lone \xC3 drawn wholly outside the raster must leave every pixel at 0.
    Faces().Draw(r.Target(), font, "\xC3", -100, -100, {0xFFFFFF, 0x00FF00u});  // outside: nothing
    EXPECT_TRUE(std::all_of(r.pixels.begin(), r.pixels.end(), [](uint32_t p) { return p == 0; }));
}

TEST(TextFaces, LanguagePicksTheFamily) {
    EXPECT_NE(TextFaces::FamilyFor("System", 0x0411).find("Micro Hei"), std::string::npos);
    EXPECT_NE(TextFaces::FamilyFor("\xE6\x96\xB0\xE7\xB4\xB0\xE6\x98\x8E\xE9\xAB\x94", 0x0404)
                  .find("Micro Hei"),
              std::string::npos);
    // rfind from position 0 can match only at the start, so this checks that the family name
    // begins with DejaVu Sans.
    EXPECT_EQ(TextFaces::FamilyFor("System", 0x0407).rfind("DejaVu Sans", 0), 0u);
}

// One layout answers as the one-use calls do: the same size, the same
// missing characters, the same pixels, drawn twice over as well as once.
TEST(TextFaces, ALayoutAnswersAsTheOneUseCalls) {
    struct Case {
        const char* text;
        int wrapWidth, align;
    };
    const Case cases[] = {{"Yes", 0, 0},
                          {"Kestrand \xEE\x80\x80 65%", 0, 0},
                          {"Do you want to install Kestrand on this computer?", 90, 1}};
    Font font{"System", 13, true, 0x0409};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Lay shapes the text once, and its size, missing characters and drawing must match the
        // calls that shape the text each time.
        layer::TextLayout layout = Faces().Lay(font, c.text, c.wrapWidth, c.align);
        layer::TextSize size = Faces().MeasureWrapped(font, c.text, c.wrapWidth);
        EXPECT_EQ(layout.Size().width, size.width);
        EXPECT_EQ(layout.Size().height, size.height);
        EXPECT_EQ(layout.Size().lines, size.lines);
        EXPECT_EQ(layout.Missing(), Faces().Missing(font, c.text));
        Raster once(200, 80, 0x00FFFFFF), fromLayout(200, 80, 0x00FFFFFF);
        Faces().Draw(once.Target(), font, c.text, 3, 4, {0x00FF0000, std::nullopt}, c.wrapWidth,
                     c.align);
        layout.Draw(fromLayout.Target(), 3, 4, {0x00FF0000, std::nullopt});
        // Compares every pixel of the two rasters.
        EXPECT_TRUE(once.pixels == fromLayout.pixels);
        // A second draw of the same layout onto white again is the same.
        std::fill(fromLayout.pixels.begin(), fromLayout.pixels.end(), 0x00FFFFFF);
        layout.Draw(fromLayout.Target(), 3, 4, {0x00FF0000, std::nullopt});
        EXPECT_TRUE(once.pixels == fromLayout.pixels);
    }
}

}  // namespace
