// Paints of this process's top-level windows reaching the screen
// (screen_windows.h): framed by the owner side, at most once a frame, and
// only the part that changed crosses to the server. Tested through
// screen_windows_test.cpp.
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/desktop/screen.h"
#include "platform/desktop/screen_window_table.h"
#include "platform/desktop/x_display.h"
#include "platform/linux/service_loop.h"
#include "platform/machine/journal.h"

namespace layer {

namespace {

// A person sees no more than the screen's refresh: a window that paints
// faster (the installer after each file) reaches the screen once a frame, its
// newest picture at the frame's end.
constexpr uint64_t kFrameMicros = 16'000;

// Arms the one-shot frame timer `micros` from now unless it is armed; under
// the screen's lock. Without a timer the waiting paint goes at the next
// paint after the frame.
void ArmFrameTimer(Screen& s, uint64_t micros) {
    if (s.frameTimerArmed)
        return;
    if (s.frameTimer < 0) {
        Result<ServiceLoop*> loop = ServiceLoop::Get();
        int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (!loop || fd < 0) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        (*loop)->Watch(fd, POLLIN, [fd](short) {
            uint64_t expirations = 0;
            if (::read(fd, &expirations, sizeof expirations) < 0 && errno != EAGAIN)
                JournalServiceFailure("frame timer", Status::FromErrno("read"));
            PutPendingPaints();
            return true;
        });
        s.frameTimer = fd;
    }
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(micros / 1'000'000);
    when.it_value.tv_nsec = static_cast<long>(std::max<uint64_t>(micros % 1'000'000, 1) * 1000);
    if (timerfd_settime(s.frameTimer, 0, &when, nullptr) == 0)
        s.frameTimerArmed = true;
}

// The part of `now` that differs from `before` (what the window shows): all
// of it when their sizes differ, nothing (width 0) when no pixel changed. A
// repaint usually changes little (the progress bar's new stretch and its
// percentage), and only that need cross to the server.
ScreenRect ChangedArea(const Picture& before, const Picture& now) {
    const int w = now.width;
    if (before.width != w || before.height != now.height ||
        before.pixels.size() != now.pixels.size())
        return {0, 0, w, now.height};
    int top = now.height, bottom = 0, left = w, right = 0;
    for (int y = 0; y < now.height; ++y) {
        const uint32_t* a = before.pixels.data() + static_cast<size_t>(y) * w;
        const uint32_t* b = now.pixels.data() + static_cast<size_t>(y) * w;
        if (std::memcmp(a, b, static_cast<size_t>(w) * sizeof(uint32_t)) == 0)
            continue;
        top = std::min(top, y);
        bottom = y + 1;
        int l = 0, r = w;
        while (a[l] == b[l])
            ++l;
        while (a[r - 1] == b[r - 1])
            --r;
        left = std::min(left, l);
        right = std::max(right, r);
    }
    if (bottom == 0)
        return {};
    return {left, top, right - left, bottom - top};
}

// Frames the client picture and puts what changed on the screen, unless a
// newer paint got there first. Not under the screen's lock: framing reads
// the window table.
void PutPainted(XDisplay* d, HWND hwnd, const Picture& client, uint64_t paint) {
    auto frame = TheScreen().owner.frame;
    std::optional<Picture> whole = frame ? frame(client) : std::nullopt;
    Picture now = whole ? std::move(*whole) : client;
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end() || it->second.wholePaint > paint)
        return;  // destroyed meanwhile, or already showing a newer paint
    ScreenWindow& w = it->second;
    ScreenRect changed = ChangedArea(w.whole, now);
    w.whole = std::move(now);
    w.wholePaint = paint;
    if (w.id != XCB_NONE)
        PutScreenPicture(d, w.id, w.whole, changed);
}

}  // namespace

// On the service thread when the frame timer fires: every window's waiting
// paint goes to the screen.
void PutPendingPaints() {
    struct Waiting {
        HWND hwnd;
        Picture client;
        uint64_t paint;
    };
    std::vector<Waiting> waiting;
    XDisplay* d = nullptr;
    {
        Screen& s = TheScreen();
        std::lock_guard<std::mutex> guard(s.lock);
        s.frameTimerArmed = false;
        d = s.display;
        const uint64_t now = MonotonicMicros();
        for (auto& [hwnd, w] : s.windows) {
            if (!w.hasPending)
                continue;
            waiting.push_back({hwnd, std::move(w.pending), w.pendingPaint});
            w.hasPending = false;
            w.lastPutMicros = now;
        }
    }
    if (!d)
        return;
    for (const Waiting& w : waiting)
        PutPainted(d, w.hwnd, w.client, w.paint);
}

void ScreenWindowPainted(HWND hwnd, const Picture& client) {
    XDisplay* d = ScreenWindowsDisplay();
    if ((!d && !OnRealScreen()) || !OwnersState(hwnd))
        return;  // no display, or not a top-level window
    if (!d) {
        // The display does not answer yet: the newest paint waits for it.
        Screen& s = TheScreen();
        std::lock_guard<std::mutex> guard(s.lock);
        ScreenWindow& w = s.windows[hwnd];
        w.pending = client;
        w.pendingPaint = ++s.paints;
        w.hasPending = true;
        return;
    }
    uint64_t paint = 0;
    {
        Screen& s = TheScreen();
        std::lock_guard<std::mutex> guard(s.lock);
        paint = ++s.paints;
        ScreenWindow& w = s.windows[hwnd];
        const uint64_t now = MonotonicMicros();
        // A window painted before it is shown keeps its picture for then;
        // a shown one takes a paint at once unless it took one within the
        // frame, else the newest waits for the frame timer.
        if (w.id != XCB_NONE && now - w.lastPutMicros < kFrameMicros) {
            w.pending = client;
            w.pendingPaint = paint;
            w.hasPending = true;
            ArmFrameTimer(s, w.lastPutMicros + kFrameMicros - now);
            return;
        }
        w.hasPending = false;
        w.lastPutMicros = now;
    }
    PutPainted(d, hwnd, client, paint);
}

}  // namespace layer
