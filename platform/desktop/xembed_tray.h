// A tray icon in the X display's system tray (the freedesktop.org system
// tray protocol over XEmbed), for panels that do not watch for
// StatusNotifierItems: a small window of ours, docked by the tray that owns
// the selection _NET_SYSTEM_TRAY_S<screen>, showing the icon's best image at
// the size the tray gives it over the shell's face colour. Its size hints ask
// for a square at the tray's height (a tray host sizes its socket from them),
// and follow the height the tray gives. A button released on it is the
// click, at the pointer's root position. Tested through
// desktop_panels_test.cpp (trayer and xfce4-panel).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/base/icon_image.h"
#include "platform/machine/window_pictures.h"

namespace layer {

class XDisplay;

class XEmbedIcon {
  public:
    // Called on the layer's service thread: root x, y, right button or left.
    using Click = std::function<void(int x, int y, bool right)>;

    // Paints the icon's images into `picture`, whose width and height are
    // the size the tray gives and whose pixels are to be filled, face
    // included: the look is the shell's, above this side.
    using Painter = void (*)(const std::vector<IconImage>& images, Picture& picture);

    // Asks the display's system tray to dock a new icon window; null when
    // there is no display or no tray owns the selection.
    static std::unique_ptr<XEmbedIcon> Dock(XDisplay* display, Click click, Painter paint);
    ~XEmbedIcon();  // the window goes, and the tray drops it
    XEmbedIcon(const XEmbedIcon&) = delete;
    XEmbedIcon& operator=(const XEmbedIcon&) = delete;

    void SetImages(const std::vector<IconImage>& images);

    struct State;

  private:
    explicit XEmbedIcon(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace layer
