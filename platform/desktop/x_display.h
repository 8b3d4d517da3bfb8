// The user's X display, for a machine whose `display` setting names one: one
// xcb connection per process, opened at first use, its events read on the
// layer's service loop (service_loop.h) and handed to every handler there.
//
// Events reach the handlers the layer's screen units add (top-level windows
// in screen_windows, popup menus in screen_menus); each looks only at its own
// windows. A display that cannot be opened is said once, on standard error
// and in the journal (kind `display`: `unavailable`, the name, the reason),
// and tried again once a second on the service loop until it answers
// (`display available`, the name), when the opened handlers run; meanwhile
// the process runs as on a machine without one. A name that cannot name a
// display is not tried again. When the connection is lost later (the X
// server ended: the user logged out), the lost handlers run once, on the
// service thread, and nothing waits for the display to come back. desk
// opens it too, to move the pointer for `desk tray click`.
//
// Tested through screen_windows_test.cpp and win_input_test.cpp.
#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/status.h"
#include "platform/linux/unique_fd.h"

namespace layer {

class ServiceLoop;

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class XDisplay {
  public:
    // The process's connection to the display `name` (empty: DISPLAY),
    // opened at the first call and kept until that server is lost; null when
    // it cannot be opened (yet). Only with `keepTrying` (the screen's
    // windows) is a failure said on standard error and the display tried
    // again until it answers; otherwise (desk) it is journaled only.
    static XDisplay* Get(const std::string& name, bool keepTrying = false);
    // Whether `name` did not answer and is being tried again.
    static bool Awaited(const std::string& name);
    // Runs on the service thread each time a display that did not answer
    // at first has been opened.
    static void OnOpened(std::function<void(const std::string& name, XDisplay* display)> handler);

    xcb_connection_t* Connection() const { return connection_; }
    xcb_screen_t* Screen() const { return screen_; }
    // Interned once and kept; XCB_ATOM_NONE when the server refuses.
    xcb_atom_t Atom(const std::string& name);
    // The primary RandR output's rectangle, else the whole screen: where
    // windows are centred.
    ScreenRect PrimaryArea() const { return primary_; }
    // The pointer on the root window; false when it cannot be asked.
    bool Pointer(int* x, int* y);
    // Moves the pointer to a root point; returns once the server has done
    // it, so that another client asking next finds it there.
    void WarpPointer(int x, int y);
    // A key code's first key symbol (the unshifted one).
    uint32_t KeySym(xcb_keycode_t code);
    // The key code whose first symbol is `keySym`; 0 for none.
    xcb_keycode_t KeyCode(uint32_t keySym);
    // A key press or release as if typed, to the client with the focus
    // (XTest); false when the key has no code.
    bool FakeKey(uint32_t keySym, bool press);
    // Sends what is queued. Writing may read events off the socket too, so
    // off the service thread it kicks that thread to hand them out.
    void Flush() {
        xcb_flush(connection_);
        Kick();
    }
    bool Lost() const;
    // Call after waiting for a reply off the service thread: events read
    // with it are handed out there.
    void Kick();

    // Events come to every handler added, in order, on the service thread;
    // each looks only at the windows it made.
    using EventHandler = std::function<void(const xcb_generic_event_t& event)>;
    void AddEventHandler(EventHandler handler);
    void OnLost(std::function<void()> handler);

    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

  private:
    XDisplay(xcb_connection_t* connection, xcb_screen_t* screen);
    static Result<XDisplay*> Open(const std::string& name);
    static void TryAgainLater(const std::string& name);
    static void SayAwaited(const std::string& name, const std::string& why);
    void ReadPrimaryArea();
    void ReadKeyboardMapping();
    // Reads what has arrived; false once the connection is gone.
    bool Drain();

    xcb_connection_t* connection_;
    ServiceLoop* loop_ = nullptr;
    UniqueFd kick_;
    xcb_screen_t* screen_;
    ScreenRect primary_;
    std::mutex lock_;
    std::unordered_map<std::string, xcb_atom_t> atoms_;
    std::vector<EventHandler> handlers_;
    std::vector<std::function<void()>> lostHandlers_;
    bool lost_ = false;
    xcb_keycode_t minKeyCode_ = 0;
    int symsPerCode_ = 0;
    std::vector<uint32_t> keySyms_;
};

}  // namespace layer
