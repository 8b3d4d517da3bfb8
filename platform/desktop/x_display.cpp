// The X display connection (see x_display.h).
#include "platform/desktop/x_display.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "platform/base/lasting.h"
#include "platform/base/status.h"
#include "platform/base/warning.h"
#include "platform/base/win_errors.h"
#include "platform/linux/service_loop.h"
#include "platform/machine/journal.h"

namespace layer {

namespace {

// How often a display that does not answer is tried again.
constexpr long kRetrySeconds = 1;

struct Displays {
    std::mutex lock;
    std::map<std::string, XDisplay*> open;  // null: tried and failed
    std::set<std::string> awaited;          // failed, and tried again each second
    std::set<std::string> hopeless;         // failed for a reason trying cannot mend
    std::vector<XDisplay*> lost;            // kept: their users may still hold them
    std::vector<std::function<void(const std::string&, XDisplay*)>> openedHandlers;
};

Displays& AllDisplays() {
    static layer::Lasting<Displays> displays;
    return *displays;
}

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// xcb's reason as a failure: ERROR_NOT_READY when the display may come
// later (a server still starting), another code when trying again cannot
// help (the name itself is wrong).
Status ConnectFailure(int error) {
    switch (error) {
        case XCB_CONN_ERROR:
            return Status::Failure(ERROR_NOT_READY,
                                   "no X server answers there, or it refused the connection");
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return Status::Failure(ERROR_NOT_READY, "the X server lacks an extension");
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return Status::Failure(ERROR_NOT_READY, "out of memory");
        case XCB_CONN_CLOSED_PARSE_ERR:
            return Status::Failure(ERROR_INVALID_NAME, "not a display name");
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return Status::Failure(ERROR_INVALID_NAME, "the X server has no such screen");
        default:
            return Status::Failure(ERROR_NOT_READY, "xcb error " + std::to_string(error));
    }
}

// Trying again cannot mend the failure.
bool FailureLasts(const Status& failure) {
    return failure.code() != ERROR_NOT_READY;
}

std::string Shown(const std::string& name) {
    if (!name.empty())
        return name;
    const char* display = std::getenv("DISPLAY");
    return display ? display : "(DISPLAY is not set)";
}

}  // namespace

// Connects to `name` and sets the connection's events going on the service
// loop; a failure says whether it may mend (see ConnectFailure).
Result<XDisplay*> XDisplay::Open(const std::string& name) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name.empty() ? nullptr : name.c_str(), &screenNumber);
    if (int error = xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return ConnectFailure(error);
    }
    Result<ServiceLoop*> loop = ServiceLoop::Get();
    if (!loop) {
        xcb_disconnect(c);
        // A service loop that cannot start will not start later either.
        return Status::Failure(ERROR_GEN_FAILURE, loop.status().text());
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    auto* display = new XDisplay(c, it.data);  // lives as long as the process
    display->loop_ = *loop;
    (*loop)->Watch(xcb_get_file_descriptor(c), POLLIN,
                   [display](short) { return display->Drain(); });
    // A reply waited for on another thread reads the events that came with
    // it off the socket; this wakes the service thread to hand them out.
    display->kick_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    (*loop)->Watch(display->kick_.get(), POLLIN, [display](short) {
        uint64_t count;
        while (::read(display->kick_.get(), &count, sizeof count) > 0) {
        }
        return display->Drain();
    });
    display->Kick();  // what the connection's first replies brought
    return display;
}

XDisplay* XDisplay::Get(const std::string& name, bool keepTrying) {
    Displays& d = AllDisplays();
    std::lock_guard<std::mutex> guard(d.lock);
    std::string why = "no X server answers there, or it refused the connection";
    bool wasLost = false;
    if (auto it = d.open.find(name); it != d.open.end()) {
        // A server gone and another come under the same name (a new log-on,
        // a test's next Xvfb) gets a connection of its own.
        if (it->second && !it->second->Lost())
            return it->second;
        if (!it->second) {
            // Failed before, for someone who did not wait for it.
            if (!keepTrying || d.awaited.count(name) || d.hopeless.count(name))
                return nullptr;
            SayAwaited(name, why);
            TryAgainLater(name);
            return nullptr;
        }
        d.lost.push_back(it->second);
        d.open.erase(it);
        wasLost = true;
    }
    Result<XDisplay*> opened = Open(name);
    d.open[name] = opened.value_or(nullptr);
    if (opened)
        return *opened;
    why = opened.status().text();
    const bool lasting = FailureLasts(opened.status());
    Journal("display", {"unavailable", Shown(name), why});
    // After a loss (the user logged out) nothing waits for the display.
    if (lasting || wasLost)
        d.hopeless.insert(name);
    if (wasLost)
        return nullptr;
    if (!keepTrying)
        return nullptr;
    if (lasting) {
        Warn("cannot show windows on the display " + Shown(name) + ": " + why);
        return nullptr;
    }
    SayAwaited(name, why);
    TryAgainLater(name);
    return nullptr;
}

void XDisplay::SayAwaited(const std::string& name, const std::string& why) {
    Warn("cannot show windows on the display " + Shown(name) + " yet: " + why +
         "; trying again every second, they appear there once it answers");
}

// Under the displays' lock: a timer on the service loop tries the display
// once a second until it answers (it is not said again meanwhile).
void XDisplay::TryAgainLater(const std::string& name) {
    Displays& d = AllDisplays();
    Result<ServiceLoop*> loop = ServiceLoop::Get();
    auto timer = std::make_shared<UniqueFd>(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
    itimerspec every{};
    every.it_value.tv_sec = kRetrySeconds;
    every.it_interval.tv_sec = kRetrySeconds;
    if (!loop || !*timer || ::timerfd_settime(timer->get(), 0, &every, nullptr) != 0) {
        Journal("display", {"unavailable", Shown(name), "cannot wait for it to answer"});
        return;
    }
    d.awaited.insert(name);
    (*loop)->Watch(timer->get(), POLLIN, [timer, name](short) {
        uint64_t ticks;
        [[maybe_unused]] ssize_t n = ::read(timer->get(), &ticks, sizeof ticks);
        Displays& all = AllDisplays();
        std::vector<std::function<void(const std::string&, XDisplay*)>> handlers;
        XDisplay* display = nullptr;
        {
            std::lock_guard<std::mutex> guard(all.lock);
            Result<XDisplay*> opened = Open(name);
            if (!opened && !FailureLasts(opened.status()))
                return true;  // not yet: the next tick tries again
            all.awaited.erase(name);
            all.open[name] = opened.value_or(nullptr);
            handlers = all.openedHandlers;
            if (!opened) {
                all.hopeless.insert(name);
                Journal("display", {"unavailable", Shown(name), opened.status().text()});
                return false;
            }
            display = *opened;
        }
        Journal("display", {"available", Shown(name)});
        for (const auto& handler : handlers)
            handler(name, display);
        return false;  // the watch ends; its timer closes with it
    });
}

bool XDisplay::Awaited(const std::string& name) {
    Displays& d = AllDisplays();
    std::lock_guard<std::mutex> guard(d.lock);
    return d.awaited.count(name) != 0;
}

void XDisplay::OnOpened(std::function<void(const std::string& name, XDisplay* display)> handler) {
    Displays& d = AllDisplays();
    std::lock_guard<std::mutex> guard(d.lock);
    d.openedHandlers.push_back(std::move(handler));
}

void XDisplay::Kick() {
    if (kick_.get() < 0 || (loop_ && loop_->OnServiceThread()))
        return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(kick_.get(), &one, sizeof one);
}

XDisplay::XDisplay(xcb_connection_t* connection, xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {
    xcb_get_maximum_request_length(connection_);  // asked once, here
    primary_ = {0, 0, screen->width_in_pixels, screen->height_in_pixels};
    ReadPrimaryArea();
    ReadKeyboardMapping();
}

void XDisplay::ReadPrimaryArea() {
    xcb_randr_get_output_primary_cookie_t cookie =
        xcb_randr_get_output_primary(connection_, screen_->root);
    ReplyPtr<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(connection_, cookie, nullptr), &std::free);
    if (!primary || primary->output == XCB_NONE)
        return;
    ReplyPtr<xcb_randr_get_output_info_reply_t> info(
        xcb_randr_get_output_info_reply(
            connection_, xcb_randr_get_output_info(connection_, primary->output, XCB_CURRENT_TIME),
            nullptr),
        &std::free);
    if (!info || info->crtc == XCB_NONE)
        return;
    ReplyPtr<xcb_randr_get_crtc_info_reply_t> crtc(
        xcb_randr_get_crtc_info_reply(
            connection_, xcb_randr_get_crtc_info(connection_, info->crtc, XCB_CURRENT_TIME),
            nullptr),
        &std::free);
    if (crtc && crtc->width > 0 && crtc->height > 0)
        primary_ = {crtc->x, crtc->y, crtc->width, crtc->height};
}

void XDisplay::ReadKeyboardMapping() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    minKeyCode_ = setup->min_keycode;
    int count = setup->max_keycode - setup->min_keycode + 1;
    ReplyPtr<xcb_get_keyboard_mapping_reply_t> map(
        xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, minKeyCode_, count), nullptr),
        &std::free);
    if (!map)
        return;
    symsPerCode_ = map->keysyms_per_keycode;
    xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    keySyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));
}

uint32_t XDisplay::KeySym(xcb_keycode_t code) {
    size_t at = static_cast<size_t>(code - minKeyCode_) * symsPerCode_;
    return code >= minKeyCode_ && at < keySyms_.size() ? keySyms_[at] : 0;
}

xcb_keycode_t XDisplay::KeyCode(uint32_t keySym) {
    for (size_t i = 0; symsPerCode_ > 0 && i < keySyms_.size(); i += symsPerCode_) {
        if (keySyms_[i] == keySym)
            return static_cast<xcb_keycode_t>(minKeyCode_ + i / symsPerCode_);
    }
    return 0;
}

bool XDisplay::FakeKey(uint32_t keySym, bool press) {
    xcb_keycode_t code = KeyCode(keySym);
    if (code == 0)
        return false;
    xcb_test_fake_input(connection_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code,
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    Flush();
    return true;
}

xcb_atom_t XDisplay::Atom(const std::string& name) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (auto it = atoms_.find(name); it != atoms_.end())
            return it->second;
    }
    ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str()),
            nullptr),
        &std::free);
    Kick();
    xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::lock_guard<std::mutex> guard(lock_);
    atoms_[name] = atom;
    return atom;
}

bool XDisplay::Pointer(int* x, int* y) {
    ReplyPtr<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, screen_->root),
                                nullptr),
        &std::free);
    Kick();
    if (!reply)
        return false;
    *x = reply->root_x;
    *y = reply->root_y;
    return true;
}

void XDisplay::WarpPointer(int x, int y) {
    xcb_warp_pointer(connection_, XCB_NONE, screen_->root, 0, 0, 0, 0, static_cast<int16_t>(x),
                     static_cast<int16_t>(y));
    // A round trip: once it answers, the pointer is there for every client.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    Kick();
}

bool XDisplay::Lost() const {
    return xcb_connection_has_error(connection_) != 0;
}

void XDisplay::AddEventHandler(EventHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    handlers_.push_back(std::move(handler));
}

void XDisplay::OnLost(std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(lock_);
    lostHandlers_.push_back(std::move(handler));
}

bool XDisplay::Drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        std::vector<EventHandler> handlers;
        {
            std::lock_guard<std::mutex> guard(lock_);
            handlers = handlers_;
        }
        for (const auto& handler : handlers)
            handler(*event);
        std::free(event);
    }
    if (!Lost())
        return true;
    // The server has gone: the watch ends here, so nothing spins on a dead
    // descriptor, and those who care hear of it once.
    std::vector<std::function<void()>> lost;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (lost_)
            return false;
        lost_ = true;
        lost = lostHandlers_;
    }
    Journal("display", {"lost"});
    for (const auto& handler : lost)
        handler();
    return false;
}

}  // namespace layer
