// The icon artwork and icon painting (see icon_painter.h).
#include "platform/calls/classic_look/icon_painter.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace layer {

namespace {

// The 16 colours of a 16-colour icon, 0x00RRGGBB as icon palettes hold them.
// A constant array, never destroyed: a box painted on another thread while
// the process exits still reads it.
constexpr DWORD kSixteenColours[] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                     0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                     0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
// Indices into kSixteenColours, in that array's order.
enum : BYTE {
    kIxBlack = 0,
    kIxMaroon = 1,
    kIxNavy = 4,
    kIxGray = 8,
    kIxRed = 9,
    kIxYellow = 11,
    kIxBlue = 12,
    kIxWhite = 15
};

// The symbols of the standard icons at 32 pixels, '#' set; scaled for 16.
const char* const kQuestionMark[] = {"..######..", ".########.", "###....###", "##......##",
                                     "........##", ".......###", "......###.", ".....###..",
                                     "....###...", "....##....", "....##....", "..........",
                                     "....##....", "....##....", nullptr};
const char* const kExclamationMark[] = {"###", "###", "###", "###", "###", "###",
                                        ".#.", ".#.", "...", "###", "###", nullptr};
const char* const kInformationMark[] = {".##..", ".##..", ".....", "###..", ".##..", ".##..",
                                        ".##..", ".##..", ".##..", ".##..", "####.", nullptr};

// Every pixel starts as black but masked (mask 1), so only pixels set through SetIconPixel show
// when painted.
IconImage BlankIcon(int size) {
    IconImage image;
    image.width = image.height = size;
    image.colours = 16;
    image.palette.assign(std::begin(kSixteenColours), std::end(kSixteenColours));
    image.pixels.assign(static_cast<size_t>(size) * size, kIxBlack);
    image.mask.assign(static_cast<size_t>(size) * size, 1);
    return image;
}

// Points outside the image are dropped; a set pixel also clears its mask entry, making it opaque.
void SetIconPixel(IconImage& image, int x, int y, BYTE index) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return;
    size_t i = static_cast<size_t>(y) * image.width + x;
    image.pixels[i] = index;
    image.mask[i] = 0;
}

// A filled disc with a one-pixel outline.
void Disc(IconImage& image, BYTE fill, BYTE outline) {
    // Centre and radius of the disc: at 32 pixels both are 15.5; pixels within 1.2 of the rim take
    // the outline colour.
    double c = (image.width - 1) / 2.0, r = image.width / 2.0 - 0.5;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            double d = std::hypot(x - c, y - c);
            if (d <= r)
                SetIconPixel(image, x, y, d > r - 1.2 ? outline : fill);
        }
    }
}

// A symbol's pattern, scaled to the icon's size and centred.
void Symbol(IconImage& image, const char* const* rows, BYTE index) {
    // Rows are counted up to the null terminator, and the width is that of the longest row.
    int h = 0, w = 0;
    while (rows[h]) {
        w = std::max<int>(w, static_cast<int>(std::string(rows[h]).size()));
        ++h;
    }
    // Patterns are drawn for 32 pixels; a 16-pixel icon takes every other one.
    int step = image.width >= 32 ? 1 : 2;
    // The scaled pattern is centred: the question mark (10×14) on a 16-pixel icon with step 2 is
    // 5×7, so x0 = (16 - 5) / 2 = 5 and y0 = (16 - 7) / 2 = 4.
    int x0 = (image.width - (w + step - 1) / step) / 2;
    int y0 = (image.height - (h + step - 1) / step) / 2;
    // With step 2 only the even rows and columns of the pattern are sampled.
    for (int y = 0; y < h; y += step)
        for (int x = 0; x < w; x += step)
            if (rows[y][x] == '#')
                SetIconPixel(image, x0 + x / step, y0 + y / step, index);
}

IconImage StandardIconImage(StandardIcon which, int size) {
    IconImage image = BlankIcon(size);
    switch (which) {
        case StandardIcon::kStop: {
            Disc(image, kIxRed, kIxMaroon);
            // The cross runs from size/4 in from each corner; at 32 pixels m = 8 and t = 2, so
            // each diagonal is three pixels thick (offsets -1 to +1) from row 8 through row 23.
            int m = size / 4, t = size >= 32 ? 2 : 1;
            for (int i = m; i < size - m; ++i)
                for (int k = 0; k < t + 1; ++k) {
                    SetIconPixel(image, i + k - t / 2, i, kIxWhite);
                    SetIconPixel(image, size - 1 - i + k - t / 2, i, kIxWhite);
                }
            break;
        }
        case StandardIcon::kQuestion:
            Disc(image, kIxWhite, kIxNavy);
            Symbol(image, kQuestionMark, kIxBlue);
            break;
        case StandardIcon::kExclamation: {
            // A yellow triangle with a black outline, point up.
            for (int y = 1; y < size - 1; ++y) {
                // The half-width grows linearly from 0 at row 1 to size/2 - 0.5 at row size - 2,
                // which makes the point and the base.
                double half = (y - 1) * (size / 2.0 - 0.5) / (size - 3);
                double c = (size - 1) / 2.0;
                for (int x = 0; x < size; ++x) {
                    double d = std::abs(x - c);
                    // Pixels within a pixel of the slanted edge, and the whole bottom row, are
                    // outline black.
                    if (d <= half + 0.5)
                        SetIconPixel(image, x, y,
                                     d > half - 1.0 || y == size - 2 ? kIxBlack : kIxYellow);
                }
            }
            Symbol(image, kExclamationMark, kIxBlack);
            break;
        }
        case StandardIcon::kInformation:
            Disc(image, kIxBlue, kIxNavy);
            Symbol(image, kInformationMark, kIxWhite);
            break;
    }
    return image;
}

}  // namespace

// Ranking: an exact width beats any other; among exact widths the most colours win; otherwise a
// larger width beats a smaller one, the nearest larger wins, else the largest smaller, with
// colours breaking ties. For size 32 among 16, 48 and 64 wide images, 48 is chosen; on a full tie
// the earlier image stays.
const IconImage* BestIconImage(const std::vector<IconImage>& images, int size) {
    const IconImage* best = nullptr;
    auto better = [&](const IconImage& a) {
        if (!best)
            return true;
        bool aExact = a.width == size, bExact = best->width == size;
        if (aExact != bExact)
            return aExact;
        if (aExact)
            return a.colours > best->colours;
        bool aLarger = a.width > size, bLarger = best->width > size;
        if (aLarger != bLarger)
            return aLarger;
        if (a.width != best->width)
            return aLarger ? a.width < best->width : a.width > best->width;
        return a.colours > best->colours;
    };
    // Images with no width or height are never chosen.
    for (const IconImage& image : images)
        if (image.width > 0 && image.height > 0 && better(image))
            best = &image;
    return best;
}

void PaintIcon(Canvas& canvas, int x, int y, const IconImage& image, int size) {
    // A size of 0 or less paints the image at its own width and height.
    int w = size > 0 ? size : image.width, h = size > 0 ? size : image.height;
    if (image.width <= 0 || image.height <= 0)
        return;
    for (int py = 0; py < h; ++py) {
        // Nearest-pixel sampling: a 32-pixel image painted at 16 reads every second source row and
        // column (sy = 2 × py).
        int sy = py * image.height / h;
        for (int px = 0; px < w; ++px) {
            int sx = px * image.width / w;
            size_t i = static_cast<size_t>(sy) * image.width + sx;
            // Masked pixels are skipped; a pixel with no mask entry counts as opaque, and one
            // beyond the pixel data is skipped.
            if (i >= image.pixels.size() || (i < image.mask.size() && image.mask[i]))
                continue;
            BYTE index = image.pixels[i];
            if (index >= image.palette.size())
                continue;
            DWORD rgb = image.palette[index];
            // Palettes hold 0x00RRGGBB; pictures are 0x00BBGGRR.
            uint32_t colour = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
            canvas.Put(x + px, y + py, colour);
        }
    }
}

std::vector<IconImage> StandardIconImages(StandardIcon which) {
    // The 32-pixel image comes first, then the 16-pixel one.
    return {StandardIconImage(which, 32), StandardIconImage(which, 16)};
}

}  // namespace layer
