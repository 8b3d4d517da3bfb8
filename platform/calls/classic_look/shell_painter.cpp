// The classic look's frames, buttons, texts and menus (see shell_painter.h).
#include "platform/calls/classic_look/shell_painter.h"

#include <algorithm>
#include <cmath>

#include "platform/calls/kernel/win_locale.h"
#include "platform/linux/text_faces.h"

namespace layer {
namespace {

using namespace shell_colors;

// Clamps the clip rectangle to the canvas so that text drawing never reaches outside it; for
// example, clip {-5, 2, 900, 50} on a 640×480 canvas gives the region 0..640 by 2..50.
TextTarget TargetOf(Canvas& canvas, const RECT& clip) {
    return {canvas.pixels,
            canvas.width,
            canvas.height,
            static_cast<int>(std::max<LONG>(clip.left, 0)),
            static_cast<int>(std::max<LONG>(clip.top, 0)),
            static_cast<int>(std::min<LONG>(clip.right, canvas.width)),
            static_cast<int>(std::min<LONG>(clip.bottom, canvas.height))};
}

// The face name is fixed. The text is bold when either the caller asks for it or the shell font
// itself is bold, and the em size and language always come from the ShellFont.
Font FontOf(const ShellFont& font, bool bold = false) {
    return {"MS Sans Serif", font.emPixels, bold || font.bold, font.langId};
}

// '&' marks the next character as the access key; "&&" is a plain '&'.
// Returns the text without the marks and the byte offset of the key (or -1).
std::string WithoutAccessMarks(const std::string& text, int* keyOffset) {
    // Traced on "&&Save &As": the first '&' is skipped and the second is kept as text without
    // setting a key. The '&' before 'A' is dropped and the key becomes 6, giving "&Save As". Only
    // the first mark counts, and a lone '&' at the very end is copied as it is.
    std::string out;
    *keyOffset = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
            if (text[i] != '&' && *keyOffset < 0)
                *keyOffset = static_cast<int>(out.size());
        }
        out += text[i];
    }
    return out;
}

// The byte length of the UTF-8 character starting at `at`.
size_t CharLength(const std::string& text, size_t at) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    // The lead byte decides the length: below 0x80 one byte, then 2 up to 0xDF, 3 up to 0xEF, else
    // 4.
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Clamped to the bytes left, so a sequence cut short at the end of the string never reaches
    // past it.
    return std::min(n, text.size() - at);
}

// One line of text centred or left-aligned in `box`, with its access key
// underlined. Without a usable font nothing is drawn (the caller's picture
// keeps its face; the fallback font belongs to the drawing calls).
void PaintLabel(Canvas& canvas, const RECT& box, const std::string& utf8, int align, uint32_t color,
                const ShellFont& font, bool bold = false) {
    // Returns before any pixel is touched, so the box keeps whatever was painted under it.
    const TextFaces* faces = TextFaces::Get();
    if (!faces)
        return;
    int key = -1;
    std::string text = WithoutAccessMarks(utf8, &key);
    Font f = FontOf(font, bold);
    TextLayout layout = faces->Lay(f, text);
    const TextSize& size = layout.Size();
    // Align 0 is left, 1 centre and 2 right. For a 100-pixel box and 40-pixel text, centring gives
    // x = left + 30, and a text wider than the box starts left of it.
    int x = box.left;
    if (align == 1)
        x = box.left + (box.right - box.left - size.width) / 2;
    else if (align == 2)
        x = box.right - size.width;
    // Vertical centring is used for every alignment, so a text taller than the box starts above
    // its top and is cut by the clip.
    int y = box.top + (box.bottom - box.top - size.height) / 2;
    // The draw target clips to `box`, so a title or label longer than its box is cut at the box
    // edge.
    layout.Draw(TargetOf(canvas, box), x, y, {color, std::nullopt});
    if (key >= 0) {
        // The key offset is in bytes of the stripped text, so the underline runs from the width of
        // the text before the key to the width including the whole UTF-8 key character. For
        // "&Open" it spans the width of "O".
        int from = x + faces->Measure(f, text.substr(0, key)).width;
        int to = x + faces->Measure(f, text.substr(0, key + CharLength(text, key))).width;
        // The underline goes one pixel under the baseline and is dropped if that row falls outside
        // the box. It is also clamped to the box horizontally.
        int line = y + size.ascent + 1;
        if (line < box.bottom)
            canvas.HLine(std::max<int>(from, box.left), std::min<int>(to, box.right), line, color);
    }
}

// A 3D edge: top and left in `topLeft`, bottom and right in `bottomRight`.
void Edge(Canvas& canvas, const RECT& r, uint32_t topLeft, uint32_t bottomRight) {
    // An empty or inverted rectangle draws nothing, which also covers rings inset past their own
    // size.
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    // The top and left lines are one pixel shorter and drawn first, so the bottom and right lines
    // cover the two corners where the colours meet.
    canvas.HLine(r.left, r.right - 1, r.top, topLeft);
    canvas.VLine(r.left, r.top, r.bottom - 1, topLeft);
    canvas.HLine(r.left, r.right, r.bottom - 1, bottomRight);
    canvas.VLine(r.right - 1, r.top, r.bottom, bottomRight);
}

// Shrinks a rectangle on every side; the result is not clamped and may be inverted, which Edge
// rejects.
RECT Inset(RECT r, int by) {
    return {r.left + by, r.top + by, r.right - by, r.bottom - by};
}

// The raised edge of dialogs, popup menus and buttons: two rings.
void RaisedEdge(Canvas& canvas, const RECT& r, bool outerLight) {
    // With `outerLight` the rings are light over dark-shadow outside and face over shadow inside,
    // as for buttons and the close box. Without it the rings are face over dark-shadow outside and
    // light over shadow inside, as for dialogs and menus.
    Edge(canvas, r, outerLight ? kLight : kFace, kDarkShadow);
    Edge(canvas, Inset(r, 1), outerLight ? kFace : kLight, kShadow);
}

// Draws every second pixel along each side, counted from the left or top corner.
void DottedFrame(Canvas& canvas, const RECT& r) {
    for (int x = r.left; x < r.right; ++x) {
        if ((x - r.left) % 2 == 0) {
            canvas.Put(x, r.top, kText);
            canvas.Put(x, r.bottom - 1, kText);
        }
    }
    for (int y = r.top; y < r.bottom; ++y) {
        if ((y - r.top) % 2 == 0) {
            canvas.Put(r.left, y, kText);
            canvas.Put(r.right - 1, y, kText);
        }
    }
}

// The close box's cross: two diagonals two pixels thick.
void Cross(Canvas& canvas, const RECT& box, int offset) {
    // The cross fills an 8-pixel square centred in the box; the +1 puts an odd leftover row below
    // it. For a 16×14 close box, x0 = left + 4 and y0 = top + 3.
    int size = 8;
    int x0 = box.left + (box.right - box.left - size) / 2 + offset;
    int y0 = box.top + (box.bottom - box.top - size + 1) / 2 + offset;
    // Each of the 7 rows puts two adjacent pixels on each diagonal.
    for (int i = 0; i < size - 1; ++i) {
        for (int t = 0; t < 2; ++t) {
            canvas.Put(x0 + i + t, y0 + i, kText);
            canvas.Put(x0 + size - 2 - i + t, y0 + i, kText);
        }
    }
}

// The check mark of a checked menu item, 7 × 7.
void CheckMark(Canvas& canvas, int x, int y, uint32_t color) {
    // Each string is one row, and '#' marks a pixel drawn in `color`.
    static const char* const rows[] = {"......#", ".....##", "#...###", "##.###.",
                                       "#####..", ".###...", "..#...."};
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c)
            if (rows[r][c] == '#')
                canvas.Put(x + c, y + r, color);
}

// A separator is 8 pixels high. Otherwise the height is the font's line height plus 4, never under
// 18, and 16 is assumed when no faces are loaded, giving 20.
int MenuItemHeight(const MenuLine& line, const ShellFont& font) {
    if (line.separator)
        return 8;
    const TextFaces* faces = TextFaces::Get();
    int text = faces ? faces->Metrics(FontOf(font)).height : 16;
    return std::max(text + 4, 18);
}

// The menu insets: items begin 3 pixels inside the popup, text starts 18 pixels into an item (the
// check mark's column), and 18 pixels are added after the widest text.
constexpr int kMenuEdge = 3;
constexpr int kMenuCheckColumn = 18;
constexpr int kMenuRightMargin = 18;

}  // namespace

RECT ClientRectOf(int width, int height, const FrameLook& look) {
    // A dialog frame is 3 pixels, otherwise 1, and a caption adds 18 rows below the top frame. A
    // 200×100 captioned dialog gives {3, 21, 197, 97}.
    int frame = look.dialogFrame ? kDialogFrame : 1;
    RECT r{frame, frame + (look.caption ? kCaptionHeight : 0), width - frame, height - frame};
    // A window smaller than its frame gets an empty client rectangle rather than an inverted one.
    r.right = std::max(r.right, r.left);
    r.bottom = std::max(r.bottom, r.top);
    return r;
}

RECT CloseBoxRectOf(int width, const FrameLook& look) {
    if (!look.caption || !look.closeBox)
        return {0, 0, 0, 0};
    int frame = look.dialogFrame ? kDialogFrame : 1;
    // The box is centred in the caption's 17 coloured rows: top = frame + 1. For a 200-pixel-wide
    // dialog the box is {179, 4, 195, 18}.
    int top = frame + (kCaptionHeight - 1 - kCloseBoxHeight) / 2;
    int right = width - frame - 2;
    return {right - kCloseBoxWidth, top, right, top + kCloseBoxHeight};
}

ShellFont MachineShellFont() {
    ShellFont font;
    // Only the language comes from the system, while size and weight keep the ShellFont defaults.
    font.langId = GetSystemDefaultLangID();
    return font;
}

void PaintFrame(Canvas& canvas, const FrameLook& look, const ShellFont& font) {
    RECT all{0, 0, canvas.width, canvas.height};
    int frame = look.dialogFrame ? kDialogFrame : 1;
    if (look.dialogFrame) {
        // The two rings of RaisedEdge plus a third face-coloured ring make the 3 pixels of
        // kDialogFrame, matching ClientRectOf.
        RaisedEdge(canvas, all, false);
        Edge(canvas, Inset(all, 2), kFace, kFace);
    } else {
        Edge(canvas, all, kDarkShadow, kDarkShadow);
    }
    if (!look.caption)
        return;
    // The bar is 17 rows and the 18th (bar.bottom) is the face-coloured line, so the client area
    // starts right under it as ClientRectOf says.
    RECT bar{frame, frame, canvas.width - frame, frame + kCaptionHeight - 1};
    canvas.Fill(bar, look.active ? kCaption : kInactiveCaption);
    // The line between caption and client area.
    canvas.HLine(bar.left, bar.right, bar.bottom, kFace);
    int textLeft = bar.left + 2;
    if (look.icon) {
        // A 16-pixel icon in 17 rows sits at the bar's top (offset (18 - 1 - 16) / 2 = 0), and the
        // title then starts 2 pixels after it.
        PaintIcon(canvas, bar.left + 1, bar.top + (kCaptionHeight - 1 - 16) / 2, *look.icon, 16);
        textLeft = bar.left + 1 + 16 + 2;
    }
    RECT close = CloseBoxRectOf(canvas.width, look);
    if (look.closeBox) {
        canvas.Fill(close, kFace);
        RaisedEdge(canvas, close, true);
        Cross(canvas, close, 0);
    }
    // The title is bold and left-aligned, ending 2 pixels before the close box or the bar's end; a
    // longer title is cut there.
    RECT titleBox{textLeft, bar.top, look.closeBox ? close.left - 2 : bar.right - 2, bar.bottom};
    PaintLabel(canvas, titleBox, look.title, 0, kCaptionText, font, true);
}

void PaintPushButton(Canvas& canvas, const RECT& rect, const std::string& utf8,
                     const ButtonLook& look, const ShellFont& font) {
    RECT r = rect;
    canvas.Fill(r, kFace);
    // The default button's dark ring is drawn first and the rest is painted one pixel further in.
    if (look.isDefault) {
        Edge(canvas, r, kDarkShadow, kDarkShadow);
        r = Inset(r, 1);
    }
    int shift = 0;
    // A pressed button gets a single shadow ring and its label moves one pixel down and right.
    if (look.pressed) {
        Edge(canvas, r, kShadow, kShadow);
        shift = 1;
    } else {
        RaisedEdge(canvas, r, true);
    }
    RECT label{r.left + 2 + shift, r.top + 2 + shift, r.right - 2 + shift, r.bottom - 2 + shift};
    if (look.enabled) {
        PaintLabel(canvas, label, utf8, 1, kText, font);
    } else {
        // Etched: a white copy one pixel down and right under the grey.
        RECT etched{label.left + 1, label.top + 1, label.right + 1, label.bottom + 1};
        // The light copy is drawn first so that the grey text lies on top of it.
        PaintLabel(canvas, etched, utf8, 1, kLight, font);
        PaintLabel(canvas, label, utf8, 1, kGrayText, font);
    }
    // The focus rectangle sits 3 pixels inside the button's edges, after any default-ring inset.
    if (look.focused)
        DottedFrame(canvas, Inset(r, 3));
}

void PaintStaticText(Canvas& canvas, const RECT& rect, const std::string& utf8, int align,
                     bool noWrap, uint32_t background, const ShellFont& font) {
    // The background is filled even when no faces are loaded and no text can be drawn.
    canvas.Fill(rect, background);
    const TextFaces* faces = TextFaces::Get();
    if (!faces)
        return;
    int key = -1;
    std::string text = WithoutAccessMarks(utf8, &key);
    int width = rect.right - rect.left;
    if (noWrap) {
        // One line the font's height at the top of the rectangle; PaintLabel strips the marks
        // again from `utf8` and underlines the key.
        PaintLabel(
            canvas,
            {rect.left, rect.top, rect.right, rect.top + faces->Metrics(FontOf(font)).height}, utf8,
            align, kText, font);
        return;
    }
    // The wrapping path draws the stripped text with a wrap width of at least one pixel, so the
    // access key is removed but not underlined.
    faces->Draw(TargetOf(canvas, rect), FontOf(font), text, rect.left, rect.top,
                {kText, std::nullopt}, std::max(width, 1), align);
}

// Adds up every item height and takes the widest stripped text, falling back to 8 pixels per byte
// without faces. For a widest text of 60 pixels and items of 18, 18 and 8 pixels, the extent is
// 102×50.
MenuExtent MenuSize(const std::vector<MenuLine>& lines, const ShellFont& font) {
    const TextFaces* faces = TextFaces::Get();
    int widest = 0, height = 0;
    for (const MenuLine& line : lines) {
        height += MenuItemHeight(line, font);
        if (line.separator)
            continue;
        int key = -1;
        std::string text = WithoutAccessMarks(line.text, &key);
        int w =
            faces ? faces->Measure(FontOf(font), text).width : static_cast<int>(text.size()) * 8;
        widest = std::max(widest, w);
    }
    return {kMenuEdge * 2 + kMenuCheckColumn + widest + kMenuRightMargin, kMenuEdge * 2 + height};
}

RECT MenuItemRect(const std::vector<MenuLine>& lines, int index, const ShellFont& font) {
    // The popup width is recomputed from all the lines on every call.
    MenuExtent size = MenuSize(lines, font);
    int top = kMenuEdge;
    // An index past the end stops the sum at the last line, and the resulting rectangle has zero
    // height there; a negative index gives a zero-height rectangle at the top.
    for (int i = 0; i < index && i < static_cast<int>(lines.size()); ++i)
        top += MenuItemHeight(lines[i], font);
    int height = index >= 0 && index < static_cast<int>(lines.size())
                     ? MenuItemHeight(lines[index], font)
                     : 0;
    return {kMenuEdge, top, size.width - kMenuEdge, top + height};
}

void PaintMenu(Canvas& canvas, const std::vector<MenuLine>& lines, int highlighted,
               const ShellFont& font) {
    RECT all{0, 0, canvas.width, canvas.height};
    canvas.Fill(all, kFace);
    RaisedEdge(canvas, all, false);
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        const MenuLine& line = lines[i];
        RECT item = MenuItemRect(lines, i, font);
        if (line.separator) {
            // The separator is a shadow line over a light line around the item's middle; for an
            // item spanning 21..29 they are rows 24 and 25.
            int mid = (item.top + item.bottom) / 2 - 1;
            canvas.HLine(item.left + 1, item.right - 1, mid, kShadow);
            canvas.HLine(item.left + 1, item.right - 1, mid + 1, kLight);
            continue;
        }
        bool lit = i == highlighted;
        if (lit)
            canvas.Fill(item, kHighlight);
        uint32_t ink = lit ? kHighlightText : kText;
        // The label's right end is 16 pixels inside the item, so text stays clear of the right
        // margin.
        RECT label{item.left + kMenuCheckColumn, item.top, item.right - kMenuRightMargin + 2,
                   item.bottom};
        // A grayed item gets its light etched copy only when not highlighted; on the highlight it
        // is plain grey.
        if (line.grayed) {
            if (!lit)
                PaintLabel(canvas,
                           {label.left + 1, label.top + 1, label.right + 1, label.bottom + 1},
                           line.text, 0, kLight, font);
            ink = kGrayText;
        }
        if (line.checked)
            CheckMark(canvas, item.left + 6, (item.top + item.bottom) / 2 - 3, ink);
        PaintLabel(canvas, label, line.text, 0, ink, font);
    }
}

}  // namespace layer
