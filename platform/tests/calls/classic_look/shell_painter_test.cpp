// Tests of platform/calls/classic_look/shell_painter.h.
#include "platform/calls/classic_look/shell_painter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace layer;
using namespace layer::shell_colors;

// Every Picture starts filled with this value, so a pixel that still holds it was never touched by
// the painter. It must differ from every shell colour the tests look for.
constexpr uint32_t kSentinel = 0x00123456;
const ShellFont kFont{0x0409, 12};

// Owns a row-major pixel buffer and a Canvas built on it. The canvas is initialised from
// pixels.data(), which works only because pixels is declared, and so constructed, before canvas.
struct Picture {
    int width, height;
    std::vector<uint32_t> pixels;
    Canvas canvas;
    Picture(int w, int h, uint32_t fill = kSentinel)
        : width(w),
          height(h),
          pixels(static_cast<size_t>(w) * h, fill),
          canvas{pixels.data(), w, h} {}
    // Reads index y * width + x with no bounds check, so callers keep x in [0, width) and y in [0,
    // height).
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // Counts exact matches over the half-open rectangle [left, right) × [top, bottom). An empty or
    // inverted rectangle gives 0.
    int Count(const RECT& r, uint32_t c) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += At(x, y) == c;
        return n;
    }
    // Pixels within `tolerance` of `c` in every channel: smoothed glyphs'
    // cores are near the ink's colour, not exactly it.
    int Near(const RECT& r, uint32_t c, int tolerance = 0x50) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                uint32_t p = At(x, y);
                bool near = true;
                // Shifts 0, 8 and 16 compare the three low bytes one at a time; the top byte is
                // ignored. For example, 0x303030 is near 0x000000 at the default tolerance of
                // 0x50.
                for (int shift = 0; shift <= 16; shift += 8)
                    near = near && std::abs(int((p >> shift) & 0xFF) - int((c >> shift) & 0xFF)) <=
                                       tolerance;
                n += near;
            }
        }
        return n;
    }
    // Compared with Count to say "every pixel of r". It is negative for an inverted rectangle.
    int Area(const RECT& r) const { return (r.right - r.left) * (r.bottom - r.top); }
};

struct FrameCase {
    bool dialogFrame, caption;
    RECT client;  // for 200 × 100
};

class Frames : public ::testing::TestWithParam<FrameCase> {};

// The client area must come back untouched and everything around it must be painted. The two
// sentinel counts together prove both.
TEST_P(Frames, PaintsOnlyOutsideTheClientArea) {
    const FrameCase& c = GetParam();
    Picture p(200, 100);
    FrameLook look;
    look.dialogFrame = c.dialogFrame;
    look.caption = c.caption;
    look.title = "Kestrand 1.0.0.1";
    PaintFrame(p.canvas, look, kFont);
    RECT client = ClientRectOf(200, 100, look);
    EXPECT_EQ(client.left, c.client.left);
    EXPECT_EQ(client.top, c.client.top);
    EXPECT_EQ(client.right, c.client.right);
    EXPECT_EQ(client.bottom, c.client.bottom);
    // Every client pixel still holds the sentinel, so PaintFrame drew nothing inside the client
    // area.
    EXPECT_EQ(p.Count(client, kSentinel), p.Area(client));
    // Every pixel outside the client area is painted.
    EXPECT_EQ(p.Count({0, 0, 200, 100}, kSentinel), p.Area(client));
    if (!c.caption)
        return;
    // The caption: navy, the title in white inside it, the close box's face
    // and its black cross.
    int frame = c.dialogFrame ? kDialogFrame : 1;
    // The caption bar spans the inner width. It ends one row above frame + kCaptionHeight, so the
    // row below it stays out of the navy count.
    RECT bar{frame, frame, 200 - frame, frame + kCaptionHeight - 1};
    RECT close = CloseBoxRectOf(200, look);
    // The test asks for only more than half of the bar, because the title and the close box also
    // occupy it.
    EXPECT_GT(p.Count(bar, kCaption), p.Area(bar) / 2);
    // The title's white ink is counted only to the left of the close box, so the box cannot supply
    // the pixels.
    EXPECT_GT(p.Count({bar.left, bar.top, close.left, bar.bottom}, kCaptionText), 20);
    EXPECT_GT(p.Count(close, kFace), 0);
    EXPECT_GT(p.Count(close, kDarkShadow), 10);
    EXPECT_EQ(close.right - close.left, kCloseBoxWidth);
    EXPECT_EQ(close.bottom - close.top, kCloseBoxHeight);
}

// Expected client rectangles for 200 × 100. A dialog frame takes 3 pixels per side and a plain
// frame 1. A caption adds 18 rows at the top: 21 − 3 = 18 and 19 − 1 = 18.
INSTANTIATE_TEST_SUITE_P(Looks, Frames,
                         ::testing::Values(FrameCase{true, true, {3, 21, 197, 97}},
                                           FrameCase{true, false, {3, 3, 197, 97}},
                                           FrameCase{false, true, {1, 19, 199, 99}},
                                           FrameCase{false, false, {1, 1, 199, 99}}));

// The test expects (10, 8) to be in the caption with a default FrameLook, so that look must
// include a caption bar covering that pixel.
TEST(ShellPainter, AnInactiveCaptionIsGrey) {
    Picture p(120, 40);
    FrameLook look;
    look.active = false;
    PaintFrame(p.canvas, look, kFont);
    EXPECT_EQ(p.At(10, 8), kInactiveCaption);
}

struct ButtonCase {
    const char* name;
    ButtonLook look;
    uint32_t outerTopLeft;  // pixel (0, 0)
    uint32_t innerTopLeft;  // first pixel inside the default frame
    bool dotted;
};

class Buttons : public ::testing::TestWithParam<ButtonCase> {};

// Each case fixes the top-left pixels of the outer edge and of the inner edge, and whether a focus
// rectangle appears.
TEST_P(Buttons, EdgesFrameAndFocusAsTheLookSays) {
    const ButtonCase& c = GetParam();
    Picture p(80, 26);
    RECT r{0, 0, 80, 26};
    PaintPushButton(p.canvas, r, "&Yes", c.look, kFont);
    EXPECT_EQ(p.At(0, 0), c.outerTopLeft);
    EXPECT_EQ(p.At(1, 1), c.innerTopLeft);
    // No sentinel remains, so the button paints its whole rectangle.
    EXPECT_EQ(p.Count(r, kSentinel), 0);
    // The label: dark ink in the middle third.
    EXPECT_GT(p.Near({20, 6, 60, 20}, kText), 10);
    // A focus rectangle: dotted black three pixels inside the edge.
    int inset = (c.look.isDefault ? 1 : 0) + 3;
    bool dots = p.At(inset, 12) == kText || p.At(inset, 13) == kText;
    EXPECT_EQ(dots, c.dotted);
}

// Each case's name becomes its test name through the lambda. The last boolean is true in every
// case here; ADisabledButtonIsEtchedGrey passes it false.
INSTANTIATE_TEST_SUITE_P(
    Looks, Buttons,
    ::testing::Values(ButtonCase{"plain", {false, false, false, true}, kLight, kFace, false},
                      ButtonCase{"default", {true, false, false, true}, kDarkShadow, kLight, false},
                      ButtonCase{"focused", {true, true, false, true}, kDarkShadow, kLight, true},
                      ButtonCase{"pressed", {true, true, true, true}, kDarkShadow, kShadow, true},
                      ButtonCase{
                          "pressedPlain", {false, false, true, true}, kShadow, kFace, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShellPainter, ADisabledButtonIsEtchedGrey) {
    Picture p(80, 26);
    PaintPushButton(p.canvas, {0, 0, 80, 26}, "Yes", {false, false, false, false}, kFont);
    // Uses the default tolerance of 0x50, so even dark smoothed ink inside the edges would be
    // counted.
    EXPECT_EQ(p.Near({3, 3, 77, 23}, kText), 0) << "no black ink inside the edges";
    // A tighter tolerance of 0x20, so only pixels close to the grey text colour count.
    EXPECT_GT(p.Near({10, 4, 70, 22}, kGrayText, 0x20), 5);
}

TEST(ShellPainter, StaticTextWrapsInsideItsRectangle) {
    Picture p(300, 100);
    RECT r{10, 10, 150, 90};
    PaintStaticText(p.canvas, r, "Do you want to install Kestrand on this computer?", 0, false,
                    kFace, kFont);
    // Exactly the area of r is painted and every pixel outside it keeps the sentinel.
    EXPECT_EQ(p.Count({0, 0, 300, 100}, kSentinel), 300 * 100 - p.Area(r));
    // Two lines at least: ink in the first and in the second line's band.
    EXPECT_GT(p.Near({10, 10, 150, 24}, kText), 10);
    EXPECT_GT(p.Near({10, 26, 150, 40}, kText), 10);
}

struct BestImageCase {
    int size;
    int expectedWidth;
    int expectedColours;
};

class BestImage : public ::testing::TestWithParam<BestImageCase> {};

TEST_P(BestImage, ExactSizeWithMostColoursThenTheNearestLarger) {
    auto image = [](int size, int colours) {
        IconImage i;
        i.width = i.height = size;
        i.colours = colours;
        return i;
    };
    // Two 32-pixel images that differ only in colours, plus a smaller and a larger size, exercise
    // both tie-breaks.
    std::vector<IconImage> images = {image(32, 16), image(32, 256), image(16, 16), image(48, 16)};
    const IconImage* best = BestIconImage(images, GetParam().size);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->width, GetParam().expectedWidth);
    EXPECT_EQ(best->colours, GetParam().expectedColours);
}

// 32 and 16 match exactly; 256 colours beats 16 at 32. 24 has no exact match and takes the nearest
// larger size, 32. 64 has nothing larger and falls back to 48. 8 takes 16.
INSTANTIATE_TEST_SUITE_P(Sizes, BestImage,
                         ::testing::Values(BestImageCase{32, 32, 256}, BestImageCase{16, 16, 16},
                                           BestImageCase{24, 32, 256}, BestImageCase{64, 48, 16},
                                           BestImageCase{8, 16, 16}));

TEST(ShellPainter, NoImageIsNoBestImage) {
    // An empty list yields nullptr rather than a reference to nothing.
    EXPECT_EQ(BestIconImage({}, 16), nullptr);
}

TEST(ShellPainter, IconsKeepTheirTransparentPixels) {
    for (StandardIcon which : {StandardIcon::kStop, StandardIcon::kQuestion,
                               StandardIcon::kExclamation, StandardIcon::kInformation}) {
        auto images = StandardIconImages(which);
        ASSERT_EQ(images.size(), 2u);
        for (const IconImage& image : images) {
            Picture p(image.width, image.height);
            PaintIcon(p.canvas, 0, 0, image);
            int opaque = 0;
            // A mask byte of 0 counts as opaque. Each opaque pixel must be painted, and each other
            // pixel must keep the sentinel.
            for (BYTE m : image.mask)
                opaque += m == 0;
            // Corners are transparent; most of the icon is not.
            EXPECT_EQ(p.At(0, 0), kSentinel);
            EXPECT_EQ(p.Count({0, 0, image.width, image.height}, kSentinel),
                      image.width * image.height - opaque);
            EXPECT_GT(opaque, image.width * image.height / 3);
        }
    }
    // The four are told apart by their colours at the centre line.
    auto centre = [](StandardIcon which) {
        IconImage image = StandardIconImages(which)[0];
        // Indexes the first image as though it were 32 pixels wide: row 24, column 8.
        return image.pixels[static_cast<size_t>(24) * 32 + 8];
    };
    EXPECT_NE(centre(StandardIcon::kStop), centre(StandardIcon::kInformation));
    EXPECT_NE(centre(StandardIcon::kQuestion), centre(StandardIcon::kExclamation));
}

TEST(ShellPainter, MenusHighlightGreyCheckAndSeparate) {
    // The second line is a separator, the third is greyed and the fourth is checked, as the
    // assertions below read them.
    std::vector<MenuLine> lines = {
        {"&Disable"}, {"", true}, {"Enable", false, true, false}, {"Cancel", false, false, true}};
    MenuExtent e = MenuSize(lines, kFont);
    // The picture is exactly MenuSize, so the sentinel count proves the menu covers all of it.
    Picture p(e.width, e.height);
    // Item 0 is the highlighted one.
    PaintMenu(p.canvas, lines, 0, kFont);
    EXPECT_EQ(p.Count({0, 0, e.width, e.height}, kSentinel), 0);
    RECT first = MenuItemRect(lines, 0, kFont);
    EXPECT_GT(p.Count(first, kHighlight), p.Area(first) / 2);
    EXPECT_GT(p.Near(first, kHighlightText), 10);
    RECT separator = MenuItemRect(lines, 1, kFont);
    // A separator occupies 8 rows whatever the font.
    EXPECT_EQ(separator.bottom - separator.top, 8);
    EXPECT_GT(p.Count(separator, kShadow), (separator.right - separator.left) / 2);
    RECT grayed = MenuItemRect(lines, 2, kFont);
    EXPECT_GT(p.Near(grayed, kGrayText, 0x20), 5);
    EXPECT_EQ(p.Near(grayed, kText), 0);
    RECT checked = MenuItemRect(lines, 3, kFont);
    EXPECT_GT(p.Count({checked.left, checked.top, checked.left + 16, checked.bottom}, kText), 8);
    // Items follow one another inside the raised edge.
    EXPECT_EQ(first.top, 3);
    EXPECT_EQ(MenuItemRect(lines, 3, kFont).bottom, e.height - 3);
}

}  // namespace
