// What a message box shows and where, in the platform's classic look: the
// standard icon (32×32) at the top left, the text beside it wrapped to at
// most 5/8 of the screen's width (centred on the icon when it is shorter),
// and a row of 75×23 buttons 6 pixels apart, centred at the bottom, the
// default one with its dark frame and focus rectangle. The box is sized to
// its text, its buttons and its caption, and centred on its owner (a visible
// one) or else on the screen.
//
// Pure layout and painting over the shell's painter (shell_painter.h): the
// message-box unit (win_msgbox) makes the window, publishes the places and
// paints the client area with PaintMessageBoxFace.
//
// Tested through win_msgbox_test.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/calls/classic_look/shell_painter.h"
#include "platform/calls/user/win_window.h"

namespace layer {

struct MsgboxFaceButton {
    int id = 0;
    std::string text;  // UTF-8 caption, '&' before the access key
    bool isDefault = false;
};

// What the box says.
struct MsgboxContent {
    std::string caption;  // UTF-8
    std::string text;     // UTF-8, shown as it is ('&' is no access mark)
    std::optional<StandardIcon> icon;
    std::vector<MsgboxFaceButton> buttons;  // left to right
};

// Where it goes: the screen, the owner's rectangle (null: none to centre
// on) and the frame the box's window styles give.
struct MsgboxSurroundings {
    int screenWidth = 1024;
    int screenHeight = 768;
    std::optional<RECT> owner;
    RECT frame{};  // FrameInsets of the box's styles
};

struct MsgboxLayout {
    RECT window{};  // screen coordinates
    int clientWidth = 0;
    int clientHeight = 0;
    // Client coordinates; the icon's is empty without an icon.
    RECT icon{};
    RECT text{};
    std::vector<RECT> buttons;  // as content.buttons
};

MsgboxLayout LayOutMessageBox(const MsgboxContent& content, const MsgboxSurroundings& around,
                              const ShellFont& font);

// Paints the client area (the canvas) of a box laid out as `layout`.
void PaintMessageBoxFace(Canvas& canvas, const MsgboxContent& content, const MsgboxLayout& layout,
                         const ShellFont& font);

// The buttons' captions in the machine's language (English where the
// language is not known): OK, Cancel, Yes and No.
struct ButtonWords {
    const char* ok;
    const char* cancel;
    const char* yes;
    const char* no;
};
ButtonWords ButtonWordsFor(uint16_t langId);

}  // namespace layer
