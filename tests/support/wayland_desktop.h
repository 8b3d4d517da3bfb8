// A headless Wayland desktop for a test: sway on its headless output (1024×768,
// software rendering) with Xwayland, as a GNOME or KDE Wayland session runs
// X programs. The test acts on the Xwayland display through XTest as a
// person would (XServer::Attach) and looks at the screen through the
// compositor's own capture (grim).
//
// sway refuses to run as root: run as root, the desktop belongs to an
// ordinary user (kWaylandUser, made with useradd when missing) that lets
// the test's user onto its Xwayland (xhost +si:localuser:...).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/machine/window_pictures.h"

namespace testing_support {

class WaylandDesktop {
  public:
    static constexpr char kWaylandUser[] = "kestrand-wayland";

    WaylandDesktop();
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    bool Running() const { return !xDisplay_.empty(); }
    // Why it is not running (for the test's skip).
    const std::string& Why() const { return why_; }
    // Its Xwayland display, such as ":3".
    const std::string& XDisplay() const { return xDisplay_; }
    // The screen as grim captures it, also kept as `png`; nothing when grim
    // fails.
    std::optional<layer::Picture> Capture(const std::filesystem::path& png);

  private:
    std::filesystem::path folder_;  // its XDG_RUNTIME_DIR and config
    pid_t pid_ = -1;
    std::string xDisplay_, waylandDisplay_, why_;
};

}  // namespace testing_support
