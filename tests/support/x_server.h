// A private X server for a test: Xvfb on a free display number, started for
// the test and ended with it, so tests that use a display run side by side.
// The test acts on it as a person would, through XTest (pointer and keys),
// and as a window manager would (WM_DELETE_WINDOW); it looks at it through
// screenshots and the windows' properties.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/machine/window_pictures.h"
#include "tests/support/ready_daemon.h"

namespace testing_support {

struct XWindowInfo {
    xcb_window_t id = 0;
    int x = 0, y = 0, width = 0, height = 0;  // on the root
    bool mapped = false;
    bool overrideRedirect = false;  // placed by its program, no window manager's
};

class XServer {
  public:
    XServer();  // 1024×768, 24 bits
    // The same on display :`number` (see FreeDisplayNumber).
    explicit XServer(int number);
    // A display number no server uses, for a test that starts its program
    // before the server: high (other tests' -displayfd servers take the
    // lowest free ones) and with neither a socket nor a lock file.
    static int FreeDisplayNumber();
    // A server that is already there (a compositor's Xwayland), such as
    // ":3"; left running.
    explicit XServer(const std::string& existing);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // False when Xvfb is missing or did not come up, or the existing server
    // does not answer (say why in a skip).
    bool Running() const { return connection_ != nullptr; }
    // As the `display` setting names it: "x11::N".
    std::string Setting() const { return "x11:" + name_; }
    const std::string& Name() const { return name_; }

    // The window whose _NET_WM_NAME is `title`, mapped or not: a top-level
    // one, or one a window manager framed or a tray docked.
    std::optional<XWindowInfo> FindWindow(const std::string& title);
    // The topmost window whose WM_CLASS instance is `instance`, anywhere in
    // the tree (a docked tray icon, a framed client).
    std::optional<XWindowInfo> FindByClass(const std::string& instance);
    // An icon docked in a system tray: the innermost window embedded by
    // XEmbed (_XEMBED_INFO) that holds no window of its own, unlike a
    // panel's plugin that holds the tray.
    std::optional<XWindowInfo> FindDockedIcon();
    // Where `window` is now; nothing once it is gone.
    std::optional<XWindowInfo> Info(xcb_window_t window);
    // The window owning a selection such as _NET_SYSTEM_TRAY_S0; 0 when none.
    xcb_window_t SelectionOwner(const char* selection);
    // A window's property of 32-bit values (a root's _NET_CLIENT_LIST, an
    // icon's _NET_WM_ICON); empty when it has none.
    std::vector<uint32_t> Property32(xcb_window_t window, const char* name);
    // A window's UTF8_STRING or STRING property, as bytes.
    std::string TextProperty(xcb_window_t window, const char* name);
    xcb_window_t Root() const { return screen_ ? screen_->root : 0; }
    // The topmost mapped override-redirect window (an open popup menu).
    std::optional<XWindowInfo> FindPopup();
    // Where the pointer is on the root; false when it cannot be asked.
    bool Pointer(int* x, int* y);
    // The whole screen as a picture (COLORREF pixels, as window pictures).
    layer::Picture Screenshot();
    // A left click (press and release) at a root point; `Press`/`Release`
    // apart for a held button.
    void MoveTo(int x, int y);
    void Press();
    void Release();
    void Click(int x, int y, int button = 1);
    // A key by its key symbol (0xff0d Return, 0xff1b Escape, ...).
    void Key(uint32_t keySym);
    // What a window manager sends when its close is chosen.
    void SendDeleteWindow(xcb_window_t window);
    // Gives `window` the keyboard focus, as a window manager would.
    void Focus(xcb_window_t window);
    // Holds the pointer as another client would (a panel, a window
    // manager), until released.
    bool GrabPointer();
    void UngrabPointer();
    // Ends the server now, as a log-out does.
    void Kill();

    // The test's own connection, for what a test plays another client in
    // (a system tray, a panel).
    xcb_connection_t* Connection() const { return connection_; }
    xcb_atom_t Atom(const char* name);

  private:
    void Connect();
    void Connect(const std::string& name);

    ReadyDaemon daemon_;
    std::string name_;
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

// A window of another client, as a browser would be, that takes the
// keyboard focus and hears the keys that reach it.
class KeyReader {
  public:
    struct Key {
        bool press = false;
        xcb_keycode_t code = 0;
        uint64_t atMicros = 0;  // CLOCK_MONOTONIC when it was read
    };
    // Maps a window titled `title` on the server and gives it the focus.
    KeyReader(XServer& server, const std::string& title);
    ~KeyReader();
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    // False when the window could not be made, mapped or focused.
    bool Ready() const { return ready_; }
    // The next key press or release, waiting in poll up to `deadlineMs`.
    std::optional<Key> Next(int deadlineMs);

  private:
    xcb_connection_t* connection_ = nullptr;
    bool ready_ = false;
};

// Writes a picture as NAME.png into the folder KESTRAND_SHOTS names, for a
// person to look at; nothing without it.
void KeepScreenshot(const layer::Picture& picture, const std::string& name);

}  // namespace testing_support
