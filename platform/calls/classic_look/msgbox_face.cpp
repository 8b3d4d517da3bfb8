// A message box's layout and picture (see msgbox_face.h).
#include "platform/calls/classic_look/msgbox_face.h"

#include <algorithm>

#include "platform/linux/text_faces.h"

namespace layer {

namespace {

constexpr int kEdge = 12;         // round the contents
constexpr int kIconSize = 32;     // SM_CXICON
constexpr int kIconTextGap = 12;  // between the icon and the text
constexpr int kContentsButtonsGap = 12;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
// The caption bar's room beside its title: small icon, close box, margins.
constexpr int kCaptionExtras = 16 + 3 + kCloseBoxWidth + 12;
// Without any usable font: the built-in 8×16 cells.
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;

// Both the text and the caption are set in this face at the shell font's pixel size, the caption
// in bold.
Font TextFont(const ShellFont& font, bool bold = false) {
    return {"MS Sans Serif", font.emPixels, bold, font.langId};
}

// Without any text faces the text is split only at '\n', with no word wrapping: "ab\ncde" measures
// 24 wide, 2 lines, 32 high, the width capped at wrapWidth; empty text is one line of width 0 and
// height 16.
TextSize MeasureText(const std::string& text, int wrapWidth, const ShellFont& font) {
    if (const TextFaces* faces = TextFaces::Get())
        return faces->MeasureWrapped(TextFont(font), text, wrapWidth);
    TextSize size;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        size.width = std::max(size.width, static_cast<int>(line.size()) * kCellWidth);
        ++size.lines;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    size.width = std::min(size.width, wrapWidth);
    size.height = size.lines * kCellHeight;
    return size;
}

// The caption is measured bold, as it is drawn; in the fallback each byte is one 8-pixel cell.
int CaptionWidth(const std::string& caption, const ShellFont& font) {
    if (const TextFaces* faces = TextFaces::Get())
        return faces->Measure(TextFont(font, true), caption).width;
    return static_cast<int>(caption.size()) * kCellWidth;
}

// The static-text painter takes '&' as an access mark; a box's text shows it.
std::string WithAmpersandsShown(const std::string& text) {
    // Each '&' is doubled so the painter shows it once: "A&B" becomes "A&&B".
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '&')
            out += '&';
    }
    return out;
}

}  // namespace

MsgboxLayout LayOutMessageBox(const MsgboxContent& content, const MsgboxSurroundings& around,
                              const ShellFont& font) {
    MsgboxLayout layout;
    const RECT& frame = around.frame;
    // The frame's insets summed per axis: the total border the window adds around the client area.
    const int frameWidth = frame.left + frame.right;
    const int frameHeight = frame.top + frame.bottom;
    const int textLeft = content.icon ? kEdge + kIconSize + kIconTextGap : kEdge;
    // The widest text is 5/8 of the screen less the frame, the text's left and the right edge: on
    // 1024 pixels with a 6-pixel frame and an icon, 640 - 6 - 56 - 12 = 566; the wrap width is
    // never below one button's width.
    const int widest = around.screenWidth * 5 / 8 - frameWidth - textLeft - kEdge;
    TextSize text = MeasureText(content.text, std::max(widest, kButtonWidth), font);
    // A pixel of slack: the painter wraps at the same words as the measure.
    const int textWidth = text.width + 1;
    // An empty text still gets a height of at least 1.
    const int textHeight = std::max(text.height, 1);

    const int iconBottom = content.icon ? kEdge + kIconSize : 0;
    int textTop = kEdge;
    // Text shorter than the icon is centred on it: 16 pixels high gives textTop = 12 + (32 - 16) /
    // 2 = 20.
    if (content.icon && textHeight < kIconSize)
        textTop += (kIconSize - textHeight) / 2;
    const int contentsBottom = std::max(iconBottom, textTop + textHeight);

    const int count = static_cast<int>(content.buttons.size());
    // The buttons' row: two buttons take 75 + 75 + 6 = 156 pixels; none take 0.
    const int rowWidth = count * kButtonWidth + std::max(count - 1, 0) * kButtonGap;
    // The width fits the text and the button row, then widens for the caption; it is capped at the
    // screen less the frame, but never below the button row plus its edges.
    int width = std::max(textLeft + textWidth + kEdge, rowWidth + 2 * kEdge);
    width = std::max(width, CaptionWidth(content.caption, font) + kCaptionExtras - frameWidth);
    width = std::min(width, std::max(around.screenWidth - frameWidth, rowWidth + 2 * kEdge));
    const int height = contentsBottom + kContentsButtonsGap + kButtonHeight + kEdge;

    layout.clientWidth = width;
    layout.clientHeight = height;
    if (content.icon)
        layout.icon = {kEdge, kEdge, kEdge + kIconSize, kEdge + kIconSize};
    // The text's right is held at least half an edge inside the client area when the width was
    // capped.
    layout.text = {textLeft, textTop, std::min(textLeft + textWidth, width - kEdge / 2),
                   textTop + textHeight};
    // The row is centred horizontally and sits one edge above the bottom.
    const int rowLeft = (width - rowWidth) / 2;
    const int rowTop = height - kEdge - kButtonHeight;
    for (int i = 0; i < count; ++i) {
        int left = rowLeft + i * (kButtonWidth + kButtonGap);
        layout.buttons.push_back({left, rowTop, left + kButtonWidth, rowTop + kButtonHeight});
    }

    // Centred on a visible owner, else on the screen; kept on the screen.
    const int windowWidth = width + frameWidth;
    const int windowHeight = height + frameHeight;
    RECT centre{0, 0, around.screenWidth, around.screenHeight};
    // An owner with an empty or inverted rectangle is ignored and the box centres on the screen.
    if (around.owner && around.owner->right > around.owner->left &&
        around.owner->bottom > around.owner->top)
        centre = *around.owner;
    int x = (centre.left + centre.right - windowWidth) / 2;
    int y = (centre.top + centre.bottom - windowHeight) / 2;
    // The window is kept on the screen; one wider or taller than the screen is pinned at 0.
    x = std::max(0, std::min(x, around.screenWidth - windowWidth));
    y = std::max(0, std::min(y, around.screenHeight - windowHeight));
    layout.window = {x, y, x + windowWidth, y + windowHeight};
    return layout;
}

void PaintMessageBoxFace(Canvas& canvas, const MsgboxContent& content, const MsgboxLayout& layout,
                         const ShellFont& font) {
    // The whole canvas is filled with the face colour first, then icon, text and buttons are
    // painted over it.
    canvas.Fill({0, 0, canvas.width, canvas.height}, shell_colors::kFace);
    if (content.icon) {
        std::vector<IconImage> images = StandardIconImages(*content.icon);
        if (const IconImage* image = BestIconImage(images, kIconSize))
            PaintIcon(canvas, layout.icon.left, layout.icon.top, *image, kIconSize);
    }
    PaintStaticText(canvas, layout.text, WithAmpersandsShown(content.text), 0, false,
                    shell_colors::kFace, font);
    // Only as many buttons as both lists hold are painted.
    for (size_t i = 0; i < content.buttons.size() && i < layout.buttons.size(); ++i) {
        const MsgboxFaceButton& button = content.buttons[i];
        ButtonLook look;
        look.isDefault = button.isDefault;
        look.focused = button.isDefault;  // the default button has the focus
        PaintPushButton(canvas, layout.buttons[i], button.text, look, font);
    }
}

// The Chinese identifiers are matched in full first because they share one primary language but
// differ in script; the rest match by primary language in the low 10 bits (0x0407 gives 0x07,
// German). Any other Chinese identifier falls to English.
ButtonWords ButtonWordsFor(uint16_t langId) {
    switch (langId) {
        case 0x0404:  // Chinese (traditional)
        case 0x0C04:
            return {"確定", "取消", "是(&Y)", "否(&N)"};
        case 0x0804:  // Chinese (simplified)
        case 0x1004:
            return {"确定", "取消", "是(&Y)", "否(&N)"};
        default:
            break;
    }
    switch (langId & 0x3FF) {
        case 0x07:  // German
            return {"OK", "Abbrechen", "&Ja", "&Nein"};
        case 0x0C:  // French
            return {"OK", "Annuler", "&Oui", "&Non"};
        case 0x0A:  // Spanish
            return {"Aceptar", "Cancelar", "&Sí", "&No"};
        case 0x10:  // Italian
            return {"OK", "Annulla", "&Sì", "&No"};
        case 0x11:  // Japanese
            return {"OK", "キャンセル", "はい(&Y)", "いいえ(&N)"};
        case 0x12:  // Korean
            return {"확인", "취소", "예(&Y)", "아니요(&N)"};
        default:
            return {"OK", "Cancel", "&Yes", "&No"};
    }
}

}  // namespace layer
