// Test windows: one class whose procedure records every message it gets (and
// on which thread), and a thread that owns such a window and runs a message
// loop, as a program's UI thread does.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace testing_support {

// What the test class's procedure does beyond recording:
//   kEcho      returns lParam * 2
//   kAskOther  sends kEcho(lParam) to the window wParam, returns its answer + 1
//   kRun       calls the std::function<void()> that lParam points at
constexpr UINT kEcho = WM_USER + 1;
constexpr UINT kAskOther = WM_USER + 2;
constexpr UINT kRun = WM_USER + 3;
inline constexpr char kTestClass[] = "KestrandTestWindow";

struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    DWORD thread;  // the kernel's id of the thread that ran the procedure
    LPARAM lParam;
};

// Registers the class (once per process) and creates a window of it on the
// calling thread.
HWND CreateTestWindow(const char* title, DWORD style = 0, LPVOID param = nullptr);
std::vector<Seen> SeenMessages();
int CountSeen(HWND hwnd, UINT message);
DWORD CurrentThreadId();

// Owns one test window on its own thread, in a GetMessage loop that ends when
// the window is destroyed (WM_DESTROY posts WM_QUIT for it).
class WindowThread {
  public:
    explicit WindowThread(const std::string& title, DWORD style = 0);
    ~WindowThread();  // closes the window if it is still there, then joins
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    HWND Window() const { return hwnd_; }
    DWORD ThreadId() const { return threadId_; }
    bool Ended() const { return ended_; }
    // Runs `task` on the window's thread, from its message loop.
    void Post(std::function<void()>* task) const;

  private:
    std::thread thread_;
    HWND hwnd_ = nullptr;
    DWORD threadId_ = 0;
    std::atomic<bool> ended_{false};
};

}  // namespace testing_support
