// The layer's one built-in font: fixed cells of 8×16 pixels, the size of the
// "System" font's base units that dialog units are measured in. Glyphs are
// drawn 5 pixels wide from the cell's second column, capitals 7 rows high
// from row 4, descenders two rows below; characters outside printable ASCII
// show a box.
//
// Tested through win_gdi_text_test.cpp.
#pragma once

#include <cstdint>

namespace layer {

constexpr int kFontCellWidth = 8;
constexpr int kFontCellHeight = 16;
constexpr int kFontAscent = 11;  // rows above the baseline
constexpr int kFontDescent = kFontCellHeight - kFontAscent;

// The glyph's rows within its cell, one bit a pixel: bit 0 is the cell's
// leftmost column.
struct Glyph {
    uint8_t rows[kFontCellHeight];
    bool At(int x, int y) const { return (rows[y] >> x) & 1; }
};

const Glyph& GlyphOf(unsigned char c);

}  // namespace layer
