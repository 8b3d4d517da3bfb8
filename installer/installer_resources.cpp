// The installer's dialog templates and icon (see installer_resources.h).
// Sizes are dialog units; texts are UTF-8 and reach the windows in the
// machine's ANSI code page.
#include "installer/installer_resources.h"

namespace {

// The installer's icon: a blue box with a yellow arrow going into it, on a
// transparent ground, in the standard 16-colour palette.
layer::IconImage SetupIconImage() {
    layer::IconImage image;
    image.width = 32;
    image.height = 32;
    image.colours = 16;
    image.palette = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                     0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                     0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    constexpr BYTE kBlack = 0, kNavy = 4, kYellow = 11, kBlue = 12;
    image.pixels.assign(32 * 32, kBlack);
    image.mask.assign(32 * 32, 1);
    auto put = [&](int x, int y, BYTE colour) {
        image.pixels[static_cast<size_t>(y) * 32 + x] = colour;
        image.mask[static_cast<size_t>(y) * 32 + x] = 0;
    };
    for (int y = 14; y < 30; ++y) {  // the box, outlined
        for (int x = 4; x < 28; ++x)
            put(x, y, (x == 4 || x == 27 || y == 14 || y == 29) ? kNavy : kBlue);
    }
    for (int y = 2; y < 12; ++y) {  // the arrow's shaft
        for (int x = 14; x < 18; ++x)
            put(x, y, kYellow);
    }
    for (int row = 0; row < 8; ++row) {  // and its head, down into the box
        for (int x = 9 + row; x < 23 - row; ++x)
            put(x, 12 + row, kYellow);
    }
    return image;
}

const layer::ResourceTable installerIcons({{SETUP_ICON_ID, "setup", {SetupIconImage()}}}, {});

const layer::DialogTable installerDialogs({
    // The main dialog: its texts and caption are replaced at initialisation.
    {SETUP_DIALOG_ID,
     true,
     DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
     WS_EX_APPWINDOW,
     0,
     0,
     284,
     109,
     "setup",
     9,
     "新細明體",
     {{"Static", "#129", -1, 17, 21, 20, 20, SS_ICON | WS_VISIBLE},
      {"Static", "Static", INSTALL_TEXT_ID, 56, 7, 221, 51, SS_LEFT | WS_VISIBLE | WS_GROUP},
      {"Button", "確定", HELP_BUTTON_ID, 7, 80, 73, 22, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP},
      {"Button", "確定", IDOK, 106, 80, 73, 22, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP},
      {"Button", "取消", IDCANCEL, 204, 80, 73, 22, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP}}},
    // The progress window: no caption; the hidden static only marks where
    // the bar goes.
    {PROGRESS_DIALOG_ID,
     false,
     DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE,
     0,
     0,
     0,
     206,
     30,
     "",
     10,
     "System",
     {{"Static", "", PROGRESS_BAR_ID, 7, 7, 192, 16, SS_LEFT | WS_GROUP}}},
});

}  // namespace

void EnsureInstallerResources() {}
