// Implements window_thread.h.
#include "tests/support/window_thread.h"

#include <unistd.h>

#include <future>
#include <mutex>
#include <set>

namespace testing_support {

namespace {

// Shared by every window of the test class on every thread. seenLock also guards quitOnDestroy.
std::mutex seenLock;
std::vector<Seen> seen;
std::set<HWND> quitOnDestroy;

LRESULT CALLBACK TestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    {
        std::lock_guard<std::mutex> guard(seenLock);
        // Every message is recorded before it is handled, so a kEcho sent from inside kAskOther is
        // recorded too.
        seen.push_back({hwnd, message, wParam, CurrentThreadId(), lParam});
    }
    switch (message) {
        case kEcho:
            return lParam * 2;
        case kAskOther:
            // With lParam 5, the other window answers 10 and this one returns 11.
            return SendMessageA(reinterpret_cast<HWND>(wParam), kEcho, 0, lParam) + 1;
        case kRun:
            (*reinterpret_cast<std::function<void()>*>(lParam))();
            return 0;
        case WM_DESTROY: {
            std::lock_guard<std::mutex> guard(seenLock);
            // Only windows a WindowThread made end their thread's loop. erase returns 1 just once,
            // so each window posts at most one quit.
            if (quitOnDestroy.erase(hwnd))
                PostQuitMessage(0);
            return 0;
        }
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

}  // namespace

DWORD CurrentThreadId() {
    // The kernel's thread id, the same value Seen.thread holds, so records can be matched with
    // WindowThread::ThreadId.
    return static_cast<DWORD>(::gettid());
}

HWND CreateTestWindow(const char* title, DWORD style, LPVOID param) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = TestProc;
        wc.lpszClassName = kTestClass;
        RegisterClassA(&wc);
    });
    return CreateWindowExA(0, kTestClass, title, style, CW_USEDEFAULT, CW_USEDEFAULT, 100, 50,
                           nullptr, nullptr, nullptr, param);
}

std::vector<Seen> SeenMessages() {
    std::lock_guard<std::mutex> guard(seenLock);
    return seen;
}

int CountSeen(HWND hwnd, UINT message) {
    std::lock_guard<std::mutex> guard(seenLock);
    int n = 0;
    for (const Seen& s : seen)
        n += s.hwnd == hwnd && s.message == message;
    return n;
}

WindowThread::WindowThread(const std::string& title, DWORD style) {
    std::promise<std::pair<HWND, DWORD>> created;
    auto ready = created.get_future();
    // Capturing `created` by reference holds because the constructor blocks on its future until
    // set_value has run.
    thread_ = std::thread([this, title, style, &created] {
        HWND hwnd = CreateTestWindow(title.c_str(), style);
        {
            std::lock_guard<std::mutex> guard(seenLock);
            quitOnDestroy.insert(hwnd);
        }
        created.set_value({hwnd, CurrentThreadId()});
        MSG message;
        // If the window was not made, the loop is skipped; the thread ends at once and Window
        // returns null.
        while (hwnd && GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        ended_ = true;
    });
    auto [hwnd, threadId] = ready.get();
    hwnd_ = hwnd;
    threadId_ = threadId;
}

WindowThread::~WindowThread() {
    // If the window is already gone the post fails, and WM_QUIT goes straight to the thread
    // instead, so the loop can end before join.
    if (!PostMessageA(hwnd_, WM_CLOSE, 0, 0))
        PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
    thread_.join();
}

void WindowThread::Post(std::function<void()>* task) const {
    PostMessageA(hwnd_, kRun, 0, reinterpret_cast<LPARAM>(task));
}

}  // namespace testing_support
