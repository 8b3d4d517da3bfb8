// What the dialog manager and the controls draw of a dialog when its
// procedure leaves WM_PAINT alone: the face, push buttons (3D edges, the
// default button's dark frame, the focus rectangle, the pressed look while
// held), static text wrapped as its style says, and icon controls. Texts are
// drawn in the template's font, mapped to an installed face for the
// machine's language (text_faces.h).
//
// Tested through win_dialog_test.cpp and setup_dialog_picture_test.cpp.
#pragma once

#include <string>
#include <vector>

#include "platform/calls/classic_look/shell_painter.h"
#include "platform/calls/gdi/win_gdi.h"

namespace layer {

struct PaintedControl {
    HWND hwnd = nullptr;
    std::string kind;  // button, static or icon
    DWORD style = 0;
    bool pressed = false;
};

// The shell font of a template's font: its size in points at 96 dots an
// inch; "System" is the bold system font of 13 pixels.
ShellFont DialogFont(int pointSize, const std::string& typeface);

// Paints the dialog's client area and its visible controls on `hdc`.
void PaintDialog(HWND dialog, HDC hdc, const std::vector<PaintedControl>& controls,
                 const ShellFont& font);

}  // namespace layer
