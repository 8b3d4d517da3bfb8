// Painting a dialog and its controls (see dialog_painter.h).
#include "platform/calls/classic_look/dialog_painter.h"

#include "platform/calls/kernel/win_locale.h"
#include "platform/calls/user/win_dialog.h"
#include "platform/calls/user/win_geometry.h"
#include "platform/calls/user/win_resource.h"
#include "platform/calls/user/window_table.h"

namespace layer {

namespace {

// The masked low five bits form one static type; it is compared as a whole value, so 0x0C is its
// own type and not the sum of other bits.
constexpr DWORD kStaticAlignment = 0x1F;
constexpr DWORD kStaticCenter = 0x01;
constexpr DWORD kStaticRight = 0x02;
constexpr DWORD kStaticLeftNoWordWrap = 0x0C;
// The low four style bits are the button type, compared whole with BS_DEFPUSHBUTTON.
constexpr DWORD kButtonType = 0x0F;

// A failed or empty read (count zero or less) gives an empty string; the ANSI text is turned into
// UTF-8 for the painters.
std::string TextOf(HWND hwnd) {
    char text[1024];
    int n = GetWindowTextA(hwnd, text, sizeof text);
    return window_table::AnsiToUtf8(std::string_view(text, n > 0 ? static_cast<size_t>(n) : 0));
}

// The control's rectangle in its dialog's client area.
RECT RectInDialog(HWND dialog, HWND control) {
    // The control's screen rectangle is shifted by the dialog's client origin in screen
    // coordinates: a control at screen (110, 220) in a dialog whose client origin is (100, 200)
    // lands at (10, 20).
    RECT r{};
    GetWindowRect(control, &r);
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    return RECT{r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y};
}

void PaintIconControl(Canvas& canvas, const RECT& r, HWND control) {
    std::string name = TextOf(control);
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), name.c_str());
    if (!icon)
        return;  // an unknown icon leaves the face, as the platform does
    std::vector<IconImage> images = IconImages(icon);
    // The image nearest SM_CXICON is painted scaled to that size at the rectangle's top-left;
    // without one, nothing is painted.
    if (const IconImage* best = BestIconImage(images, GetSystemMetrics(SM_CXICON)))
        PaintIcon(canvas, r.left, r.top, *best, GetSystemMetrics(SM_CXICON));
}

}  // namespace

ShellFont DialogFont(int pointSize, const std::string& typeface) {
    ShellFont font;
    font.langId = GetSystemDefaultLangID();
    // A "System" typeface or a missing (zero or negative) size takes the 13-pixel bold font.
    if (typeface == "System" || pointSize <= 0) {
        font.emPixels = 13;
        font.bold = true;
    } else {
        // Points to pixels at 96 per inch, rounded to nearest by adding half of 72: 8 points gives
        // (768 + 36) / 72 = 11.
        font.emPixels = (pointSize * 96 + 36) / 72;
    }
    return font;
}

void PaintDialog(HWND dialog, HDC hdc, const std::vector<PaintedControl>& controls,
                 const ShellFont& font) {
    // Read before painting: PaintOnContext holds the drawing table's lock.
    struct Item {
        PaintedControl control;
        RECT rect;
        std::string text;
        bool enabled;
    };
    std::vector<Item> items;
    // A disabled dialog makes every control paint as disabled, whatever its own state.
    bool dialogEnabled = IsWindowEnabled(dialog);
    HWND focus = GetFocus();
    HWND focusedButton = nullptr;
    for (const PaintedControl& c : controls) {
        // Destroyed or hidden controls get no item and are not painted at all.
        if (!IsWindow(c.hwnd) || !IsWindowVisible(c.hwnd))
            continue;
        // Only a focused control of kind "button" in the list counts; focus elsewhere leaves the
        // template's default button in charge.
        if (c.hwnd == focus && c.kind == "button")
            focusedButton = c.hwnd;
        items.push_back(Item{c, RectInDialog(dialog, c.hwnd), TextOf(c.hwnd),
                             dialogEnabled && IsWindowEnabled(c.hwnd)});
    }
    PaintOnContext(hdc, [&](Canvas& canvas) {
        for (const Item& item : items) {
            const PaintedControl& c = item.control;
            if (c.kind == "button") {
                ButtonLook look;
                // The focused push button is the default one while it has
                // the focus; otherwise the template's default button is.
                look.isDefault = focusedButton ? c.hwnd == focusedButton
                                               : (c.style & kButtonType) == BS_DEFPUSHBUTTON;
                look.focused = c.hwnd == focus;
                look.pressed = c.pressed;
                look.enabled = item.enabled;
                PaintPushButton(canvas, item.rect, item.text, look, font);
            } else if (c.kind == "icon") {
                PaintIconControl(canvas, item.rect, c.hwnd);
            } else if (c.kind == "static") {
                DWORD type = c.style & kStaticAlignment;
                // 0 is left, 1 centred, 2 right; every other static type paints left-aligned.
                int align = type == kStaticCenter ? 1 : type == kStaticRight ? 2 : 0;
                // Only the left no-word-wrap type asks for unwrapped text; controls of any kind
                // other than button, icon or static are not painted.
                PaintStaticText(canvas, item.rect, item.text, align, type == kStaticLeftNoWordWrap,
                                shell_colors::kFace, font);
            }
        }
    });
}

}  // namespace layer
