// What the platform's window manager and controls draw for a program, in the
// platform's classic look: the non-client frame of a top-level window (edges,
// caption bar with icon and title, close box), push buttons with their 3D
// edges, default frame, focus rectangle and pressed look, static text, icons
// with their masks, the four standard message-box icons (our own artwork),
// and popup menus. Text goes through the real fonts of text_faces.h.
//
// Everything paints onto a Canvas (canvas.h); the icons are in
// icon_painter.h, which comes with this header. The functions hold no state, so
// the window, dialog, message-box and menu units each paint with them and a
// picture of any window kind shows what a person would see.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/calls/classic_look/canvas.h"
#include "platform/calls/classic_look/icon_painter.h"
#include "platform/calls/kernel/win_base.h"
#include "platform/calls/user/win_resource.h"

namespace layer {

// The classic scheme's colours (0x00BBGGRR).
namespace shell_colors {
constexpr uint32_t kFace = 0x00C0C0C0;
constexpr uint32_t kLight = 0x00FFFFFF;  // highlight edge
constexpr uint32_t kShadow = 0x00808080;
constexpr uint32_t kDarkShadow = 0x00000000;
constexpr uint32_t kText = 0x00000000;
constexpr uint32_t kGrayText = 0x00808080;
constexpr uint32_t kCaption = 0x00800000;  // navy
constexpr uint32_t kInactiveCaption = 0x00808080;
constexpr uint32_t kCaptionText = 0x00FFFFFF;
constexpr uint32_t kHighlight = 0x00800000;  // selected menu item
constexpr uint32_t kHighlightText = 0x00FFFFFF;
constexpr uint32_t kWindow = 0x00FFFFFF;
}  // namespace shell_colors

// Sizes of the classic frame, as GetSystemMetrics answers them.
constexpr int kDialogFrame = 3;     // SM_CXDLGFRAME
constexpr int kCaptionHeight = 18;  // SM_CYCAPTION, its bottom line included
constexpr int kCloseBoxWidth = 16;
constexpr int kCloseBoxHeight = 14;

// The font the shell draws its own texts with (captions, buttons, boxes,
// menus) for a machine's language.
struct ShellFont {
    uint16_t langId = 0x0409;
    int emPixels = 12;
    bool bold = false;
};
// The shell's font on this process's machine.
ShellFont MachineShellFont();

struct FrameLook {
    bool dialogFrame = true;  // 3-pixel raised edge; false: a 1-pixel border
    bool caption = true;
    bool active = true;
    bool closeBox = true;
    std::string title;                // UTF-8
    const IconImage* icon = nullptr;  // 16×16 best image drawn at the left
};

// Paints the non-client parts of a window whose whole rectangle is the
// canvas; the client area (ClientRectOf) is left as it was.
void PaintFrame(Canvas& canvas, const FrameLook& look, const ShellFont& font);
RECT ClientRectOf(int width, int height, const FrameLook& look);
// The close box's rectangle in window coordinates (empty without one).
RECT CloseBoxRectOf(int width, const FrameLook& look);

struct ButtonLook {
    bool isDefault = false;  // the dark outer frame
    bool focused = false;    // dotted focus rectangle round the text
    bool pressed = false;    // sunken while held
    bool enabled = true;
};
void PaintPushButton(Canvas& canvas, const RECT& rect, const std::string& utf8,
                     const ButtonLook& look, const ShellFont& font);

// Static text: wrapped at words to the rectangle unless `noWrap`, aligned 0
// left, 1 centre, 2 right; clipped to the rectangle.
void PaintStaticText(Canvas& canvas, const RECT& rect, const std::string& utf8, int align,
                     bool noWrap, uint32_t background, const ShellFont& font);

struct MenuLine {
    std::string text;  // UTF-8, '&' marks the access key (drawn underlined)
    bool separator = false;
    bool grayed = false;
    bool checked = false;
};
// The popup's size: the widest item plus room for the check mark, each item's
// height from the font, a separator's 8 pixels, and a 3-pixel raised edge.
struct MenuExtent {
    int width = 0;
    int height = 0;
};
MenuExtent MenuSize(const std::vector<MenuLine>& lines, const ShellFont& font);
// The rectangle of item `index` within a popup of MenuSize.
RECT MenuItemRect(const std::vector<MenuLine>& lines, int index, const ShellFont& font);
void PaintMenu(Canvas& canvas, const std::vector<MenuLine>& lines, int highlighted,
               const ShellFont& font);

}  // namespace layer
