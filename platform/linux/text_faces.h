// Text with real fonts: Pango lays the text out and Cairo draws it, with the
// faces fontconfig finds on this computer. The drawing calls (TextOut,
// DrawText, the text metrics) and the windows' own painting come here for
// every glyph; the built-in 8×16 font stays only as the fallback of a
// computer without a usable font.
//
// A face the programs ask for by its platform name ("System", "MS Sans
// Serif", "新細明體", the message-box font) maps to an installed face that
// holds the language's characters: a CJK face on Chinese and Japanese
// machines, a Latin sans face otherwise, and fontconfig's fallback for any
// character the first choice lacks. A character that no installed face holds
// is reported (Missing) rather than drawn as a silent box.
//
// Usage:
//
//     const TextFaces* faces = TextFaces::Get();   // null: no usable font
//     Font font{"System", 13, false, 0x0409};
//     TextLayout yes = faces->Lay(font, "Yes");    // laid out once
//     yes.Size().width; yes.Missing();
//     yes.Draw(target, x, y, ink);
//
// Measure, Missing and Draw on TextFaces lay the text out for that one use.
// The font map, the font descriptions and the metrics of each font are kept
// for the process: they never change while it runs.
//
// Text is UTF-8 throughout; callers convert from the machine's code pages.
// Everything here is safe to call from any thread (one lock inside).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/lasting.h"

struct _PangoLayout;  // Pango's, kept out of the callers' includes

namespace layer {

// A font as the drawing calls ask for it.
struct Font {
    std::string face;   // the platform's face name; empty: the system font
    int emPixels = 13;  // the em size in pixels (9 points are 12 at 96 dots an inch)
    bool bold = false;
    uint16_t langId = 0x0409;  // the machine's language: picks faces for its script
};

struct TextSize {
    int width = 0;
    int height = 0;  // of all lines
    int ascent = 0;  // of the first line, above its baseline
    int lines = 0;
};

struct TextMetrics {
    int height = 0;
    int ascent = 0;
    int descent = 0;
    int averageWidth = 0;
    int maxWidth = 0;
};

// Where to draw: pixels in the COLORREF layout 0x00BBGGRR, row by row, and
// the rectangle (left, top, right, bottom) that drawing may touch.
struct TextTarget {
    uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
};

struct TextInk {
    uint32_t color = 0;                  // 0x00BBGGRR
    std::optional<uint32_t> background;  // opaque when set: the text's box is filled first
};

// One text laid out in one font: its size and missing characters known,
// drawable as often as needed. Made by TextFaces::Lay.
class TextLayout {
  public:
    TextLayout(TextLayout&& other) noexcept;
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;
    TextLayout& operator=(TextLayout&&) = delete;
    ~TextLayout();

    const TextSize& Size() const { return size_; }
    // The characters that no installed face holds, each once, in order of
    // first appearance.
    std::vector<char32_t> Missing() const;
    // Draws with the layout's top-left corner at (x, y); a wrapped layout's
    // lines are aligned within its wrap width.
    void Draw(const TextTarget& target, int x, int y, const TextInk& ink) const;

  private:
    friend class TextFaces;
    TextLayout(::_PangoLayout* layout, int wrapWidth);

    ::_PangoLayout* layout_;
    int wrapWidth_;
    TextSize size_;
};

class TextFaces {
  public:
    // The computer's faces, loaded at the first call; null when fontconfig
    // finds no face at all (the caller falls back to the built-in font).
    static const TextFaces* Get();

    // The installed family a platform face maps to for a language.
    static std::string FamilyFor(std::string_view face, uint16_t langId);

    // `utf8` laid out in `font`: one line when `wrapWidth` is 0 (line ends
    // count as characters); otherwise wrapped at word boundaries to
    // `wrapWidth` pixels (words longer than a line are broken), explicit
    // line ends honoured, and each line placed by `align` (0 left, 1 centre,
    // 2 right).
    TextLayout Lay(const Font& font, std::string_view utf8, int wrapWidth = 0, int align = 0) const;

    TextMetrics Metrics(const Font& font) const;
    // One line (no wrapping); line ends count as characters.
    TextSize Measure(const Font& font, std::string_view utf8) const;
    // Wrapped at word boundaries to `wrapWidth` pixels (words longer than a
    // line are broken), with explicit line ends honoured.
    TextSize MeasureWrapped(const Font& font, std::string_view utf8, int wrapWidth) const;

    // Draws with the layout's top-left corner at (x, y). `wrapWidth` > 0
    // wraps as MeasureWrapped does, and `align` places each line within it
    // (0 left, 1 centre, 2 right).
    void Draw(const TextTarget& target, const Font& font, std::string_view utf8, int x, int y,
              const TextInk& ink, int wrapWidth = 0, int align = 0) const;

    // The characters of `utf8` that no installed face holds, each once, in
    // order of first appearance.
    std::vector<char32_t> Missing(const Font& font, std::string_view utf8) const;

  private:
    friend class Lasting<TextFaces>;  // the one instance, made by Get
    TextFaces() = default;
};

}  // namespace layer
