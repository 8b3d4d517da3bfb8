// Messages, the message loop, timers and MsgWaitForMultipleObjects.
#include "platform/calls/user/win_message.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "platform/calls/kernel/handles.h"
#include "platform/machine/drive_paths.h"
#include "platform/machine/machine.h"
#include "platform/machine/window_record.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"
#include "tests/support/window_thread.h"

namespace {

using namespace std::chrono_literals;
using testing_support::CountSeen;
using testing_support::CreateTestWindow;
using testing_support::CurrentThreadId;
using testing_support::kAskOther;
using testing_support::kEcho;
using testing_support::SeenMessages;
using testing_support::TempMachine;
using testing_support::WaitFor;
using testing_support::WindowThread;

constexpr DWORD kDeadlineMs = 20000;

// Dispatches this thread's messages until `done` holds or the deadline passes.
bool PumpUntil(const std::function<bool()>& done,
               const std::function<void(const MSG&)>& seen = nullptr,
               DWORD deadlineMs = kDeadlineMs) {
    // The deadline is fixed once, so every wait and dispatch turn below shares the same overall
    // limit instead of each getting a fresh one.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (!done()) {
        // The remaining time is truncated to whole milliseconds. With 0.9 ms left this gives 0 and
        // the function gives up, so it never waits with a zero timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Its result is not needed: this only sleeps until input arrives or the time runs out, and
        // `done()` is checked again after the queue is drained.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
        MSG message;
        // Everything already queued is drained before `done()` is checked again, so a burst of
        // messages costs one wait rather than one per message.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            // The observer sees each message before it is dispatched, including messages for
            // windows that no longer exist.
            if (seen)
                seen(message);
            DispatchMessageA(&message);
        }
    }
    return true;
}

// A waitable object of the test's own: an eventfd that polls readable once set.
class TestEvent : public layer::KernelObject {
  public:
    // The counter starts at 0, and the descriptor is non-blocking and closed on exec. Nothing ever
    // reads the counter, so once set the event stays signalled for good.
    TestEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TestEvent() override { close(fd_); }
    void Set() {
        uint64_t one = 1;
        // Each write adds 1 to the eventfd counter and must transfer exactly 8 bytes, the size of
        // its count.
        ASSERT_EQ(write(fd_, &one, sizeof one), 8);
    }
    // The layer is given the descriptor to poll alongside its own, which lets a wait on this
    // handle sleep rather than check repeatedly.
    int WaitDescriptor() const override { return fd_; }
    bool IsSignaled() const override {
        pollfd p{fd_, POLLIN, 0};
        // A zero timeout makes this a check only: it is true while the counter is nonzero.
        return poll(&p, 1, 0) == 1;
    }

  private:
    int fd_;
};

TEST(MessageLoop, PostedMessagesInOrderThenQuit) {
    TempMachine machine;
    HWND hwnd = CreateTestWindow("loop");
    for (WPARAM i = 0; i < 5; ++i)
        ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 10, i, 0));
    ASSERT_TRUE(PostMessageA(nullptr, WM_APP, 99, 0));  // a thread message
    PostQuitMessage(7);
    ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 11, 0, 0));  // posted after, still before WM_QUIT

    MSG peeked;
    // `PM_NOREMOVE` shows the oldest message, the first `WM_USER + 10`, and leaves it queued for
    // the loop below.
    ASSERT_TRUE(PeekMessageA(&peeked, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(peeked.message, UINT(WM_USER + 10));
    // The filter skips the five earlier window messages and finds the thread message.
    ASSERT_TRUE(PeekMessageA(&peeked, nullptr, WM_APP, WM_APP, PM_NOREMOVE));  // a range
    EXPECT_EQ(peeked.wParam, WPARAM(99));

    std::vector<std::pair<UINT, WPARAM>> got;
    MSG message;
    BOOL rc;
    // `GetMessageA` returns a positive value for ordinary messages and 0 for `WM_QUIT`, which ends
    // the loop. The check on `rc` afterwards rules out an exit through -1.
    while ((rc = GetMessageA(&message, nullptr, 0, 0)) > 0) {
        got.emplace_back(message.message, message.wParam);
        TranslateMessage(&message);
        // `DispatchMessageA` is expected to return 0 for every message here, including the thread
        // message, which has no window.
        EXPECT_EQ(DispatchMessageA(&message), 0);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(message.message, UINT(WM_QUIT));
    EXPECT_EQ(message.wParam, WPARAM(7));
    std::vector<std::pair<UINT, WPARAM>> expected;
    for (WPARAM i = 0; i < 5; ++i)
        expected.emplace_back(WM_USER + 10, i);
    expected.emplace_back(WM_APP, 99);
    expected.emplace_back(WM_USER + 11, 0);
    // The expected order is wParam 0 to 4 for `WM_USER + 10`, then `WM_APP` 99, then `WM_USER +
    // 11`, which went in after `PostQuitMessage` but still comes before `WM_QUIT`.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(CountSeen(hwnd, WM_USER + 10), 5);
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));  // WM_QUIT came out once
    DestroyWindow(hwnd);
}

TEST(MessageLoop, PostsFromAnotherThreadReachTheOwner) {
    TempMachine machine;
    WindowThread owner("posted to");
    for (WPARAM i = 0; i < 20; ++i)
        ASSERT_TRUE(PostMessageA(owner.Window(), WM_USER + 20, i, 0));
    ASSERT_TRUE(PostThreadMessageA(owner.ThreadId(), WM_USER + 21, 0, 0));
    // The test thread only posts; it waits until the owner's loop has handled all 20 window
    // messages.
    ASSERT_TRUE(WaitFor([&] { return CountSeen(owner.Window(), WM_USER + 20) == 20; }));
    // Every message recorded for the owner's window was handled on the owner's own thread.
    for (const auto& s : SeenMessages()) {
        if (s.hwnd == owner.Window()) {
            EXPECT_EQ(s.thread, owner.ThreadId());
        }
    }
    // WM_CLOSE through DefWindowProcA destroys it, which ends the owner's loop.
    ASSERT_TRUE(PostMessageA(owner.Window(), WM_CLOSE, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return owner.Ended(); }));
    EXPECT_FALSE(IsWindow(owner.Window()));
}

TEST(CrossThread, SetWindowTextIsServedByTheOwnersLoop) {
    TempMachine machine;
    WindowThread owner("before");
    // The caller is not the window's owner, so this returns only after the owner's loop has
    // handled `WM_SETTEXT`.
    ASSERT_TRUE(SetWindowTextA(owner.Window(), "after"));
    // Served, not done behind the owner's back: its procedure ran on its thread.
    bool servedByOwner = false;
    // Only the last `WM_SETTEXT` recorded for the window decides the result.
    for (const auto& s : SeenMessages()) {
        if (s.hwnd == owner.Window() && s.message == WM_SETTEXT)
            servedByOwner = s.thread == owner.ThreadId();
    }
    EXPECT_TRUE(servedByOwner);
    char title[32] = {};
    // 5 is the length of "after", with no terminator counted.
    EXPECT_EQ(GetWindowTextA(owner.Window(), title, sizeof title), 5);  // read directly
    EXPECT_STREQ(title, "after");
    EXPECT_EQ(layer::FindWindowRecord(machine.Folder(), reinterpret_cast<uintptr_t>(owner.Window()))
                  ->title,
              "after");
    // A cross-thread send returns the owner procedure's result: `kEcho` with lParam 21 is expected
    // to give 42.
    EXPECT_EQ(SendMessageA(owner.Window(), kEcho, 0, 21), 42);
}

TEST(CrossThread, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    TempMachine machine;
    WindowThread a("a");
    WindowThread b("b");
    // A waits for b, which sends back to a: a serves it while waiting.
    std::atomic<LRESULT> chained{0};
    std::function<void()> chain = [&] {
        // This runs on a's thread. b handles `kAskOther` by sending `kEcho` back to a, which a
        // must serve while it is blocked in this very call. The chained result is expected to be
        // 11.
        chained = SendMessageA(b.Window(), kAskOther, reinterpret_cast<WPARAM>(a.Window()), 5);
    };
    a.Post(&chain);
    EXPECT_TRUE(WaitFor([&] { return chained == 11; }));
    EXPECT_EQ(CountSeen(a.Window(), kEcho), 1);
    // Both at once, many times: each waits for the other while serving it.
    constexpr int kRounds = 50;
    // Both windows are asked in the same round, so each thread sends to the other while the other
    // is sending to it.
    for (int i = 0; i < kRounds; ++i) {
        PostMessageA(a.Window(), kAskOther, reinterpret_cast<WPARAM>(b.Window()), i);
        PostMessageA(b.Window(), kAskOther, reinterpret_cast<WPARAM>(a.Window()), i);
    }
    // a sees 51 echoes: one from the first chain plus one for each of the 50 rounds. b sees just
    // the 50.
    EXPECT_TRUE(WaitFor([&] { return CountSeen(a.Window(), kEcho) == kRounds + 1; }, 20s));
    EXPECT_TRUE(WaitFor([&] { return CountSeen(b.Window(), kEcho) == kRounds; }, 20s));
}

// The callback runs on the thread that dispatches the timer, which is the test thread inside
// `PumpUntil`.
std::atomic<int> threadTicks{0};
void CALLBACK CountTick(HWND, UINT, UINT_PTR, DWORD) {
    ++threadTicks;
}

TEST(Timers, TickUntilKilledAndDieWithTheirWindow) {
    TempMachine machine;
    HWND hwnd = CreateTestWindow("ticking");
    HWND doomed = CreateTestWindow("doomed");
    // With a window, `SetTimer` returns the id it was given, here 5.
    ASSERT_EQ(SetTimer(hwnd, 5, 20, nullptr), UINT_PTR(5));
    ASSERT_EQ(SetTimer(doomed, 6, 10, nullptr), UINT_PTR(6));
    ASSERT_TRUE(PumpUntil([&] { return CountSeen(hwnd, WM_TIMER) >= 5; }));
    for (const auto& s : SeenMessages()) {
        if (s.hwnd == hwnd && s.message == WM_TIMER) {
            EXPECT_EQ(s.wParam, WPARAM(5));
        }
    }
    EXPECT_TRUE(KillTimer(hwnd, 5));
    // The timer is already gone, so a second kill fails.
    EXPECT_FALSE(KillTimer(hwnd, 5));
    ASSERT_TRUE(DestroyWindow(doomed));

    // A thread timer with its own procedure is the clock: ten of its ticks
    // later, neither killed timer has ticked again.
    int before = CountSeen(hwnd, WM_TIMER);
    threadTicks = 0;
    // A thread timer passes id 0, and the id it gets back must be nonzero to be killed later.
    UINT_PTR clock = SetTimer(nullptr, 0, 10, CountTick);
    ASSERT_NE(clock, UINT_PTR(0));
    int fromDoomed = 0;
    ASSERT_TRUE(PumpUntil([] { return threadTicks >= 10; },
                          [&](const MSG& m) { fromDoomed += m.hwnd == doomed; }));
    EXPECT_TRUE(KillTimer(nullptr, clock));
    // Ten ticks of 10 ms give at least about 100 ms in which the 20 ms timer, if still alive,
    // would have ticked.
    EXPECT_EQ(CountSeen(hwnd, WM_TIMER), before);
    EXPECT_EQ(fromDoomed, 0);
    DestroyWindow(hwnd);
}

TEST(MsgWait, SignalledHandleInputAndTimeout) {
    TempMachine machine;
    auto first = std::make_shared<TestEvent>();
    auto second = std::make_shared<TestEvent>();
    // Each event is registered as a handle, so its index in this array is what a wait reports.
    HANDLE handles[] = {layer::RegisterHandle(first), layer::RegisterHandle(second)};

    EXPECT_EQ(MsgWaitForMultipleObjects(2, handles, FALSE, 30, QS_ALLINPUT), WAIT_TIMEOUT);
    second->Set();
    EXPECT_EQ(MsgWaitForMultipleObjects(2, handles, FALSE, kDeadlineMs, QS_ALLINPUT),
              WAIT_OBJECT_0 + 1);
    // The second event is still signalled, so it is reported even with no timeout and an empty
    // input mask.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, handles, FALSE, 0, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(MsgWaitForMultipleObjects(2, handles, TRUE, 0, 0), WAIT_FAILED);

    // Input of the mask, and only of the mask.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    PostMessageA(nullptr, WM_USER, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_TIMER), WAIT_TIMEOUT);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
    MSG message;
    // The posted message is removed, so it cannot satisfy the unlimited wait below.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));

    // A posted message from another thread ends an unlimited wait.
    DWORD self = CurrentThreadId();
    // The other thread posts to the waiting thread by its id. Only that post can end the wait,
    // since the only handle is never set.
    std::thread late([self] { PostThreadMessageA(self, WM_USER, 0, 0); });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, INFINITE, QS_POSTMESSAGE),
              WAIT_OBJECT_0 + 1);
    late.join();
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    for (HANDLE h : handles)
        CloseHandle(h);
}

// The controller's stop sequence: the UI thread waits for the reader thread
// to end while the reader still sets the window's title from its side.
TEST(MsgWait, ServesCrossThreadSetWindowTextWhileWaitingForAHandle) {
    TempMachine machine;
    HWND hwnd = CreateTestWindow("Kestrand Control");
    auto done = std::make_shared<TestEvent>();
    HANDLE reader = layer::RegisterHandle(done);
    // The reader's `SetWindowTextA` blocks until the UI thread handles it, so `done` is set only
    // after the title has changed.
    std::thread readerThread([hwnd, done] {
        EXPECT_TRUE(SetWindowTextA(hwnd, "last burst: 33"));  // waits for the UI thread
        done->Set();
    });
    DWORD rc;
    int turns = 0;
    // An input result means a sent or posted message is pending. It is drained and the wait starts
    // again, until the reader's handle ends the loop with `WAIT_OBJECT_0`.
    while ((rc = MsgWaitForMultipleObjects(1, &reader, FALSE, kDeadlineMs, QS_ALLINPUT)) ==
           WAIT_OBJECT_0 + 1) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        // The cap fails the test if input keeps waking the wait without the reader ever finishing.
        ASSERT_LT(++turns, 1000);
    }
    EXPECT_EQ(rc, WAIT_OBJECT_0);
    readerThread.join();
    char title[32] = {};
    GetWindowTextA(hwnd, title, sizeof title);
    EXPECT_STREQ(title, "last burst: 33");
    CloseHandle(reader);
    DestroyWindow(hwnd);
}

TEST(MsgWait, ProcessHandleIsSignalledWhenItEnds) {
    TempMachine machine;
    // The host binary is mapped to a path on the machine's drives; an empty result means it has no
    // such path.
    auto probe = layer::ToDrivePath(testing_support::BinPath("cmdline_probe"));
    ASSERT_TRUE(probe);
    ASSERT_TRUE(CopyFileW(probe->c_str(), u"C:\\probe.exe", FALSE)) << GetLastError();
    HANDLE out = CreateFileW(u"C:\\probe.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // With `STARTF_USESTDHANDLES` and inheritance on, the child's standard output is the file
    // opened above.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    PROCESS_INFORMATION info = {};
    // `CreateProcessW` may write into the command line, so it is passed a mutable buffer, not a
    // literal.
    std::u16string line = u"C:\\probe.exe exit=3";
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &info))
        << GetLastError();
    CloseHandle(out);
    // An input mask of 0 means only the process ending can satisfy the wait.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &info.hProcess, FALSE, kDeadlineMs, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    // The probe is started with "exit=3", so exit code 3 is expected.
    EXPECT_EQ(code, 3u);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
}

// An idle loop sleeps in poll(): a spinning one would burn about a second.
TEST(MessageLoop, IdleLoopDoesNotSpin) {
    TempMachine machine;
    WindowThread idle("idle");
    std::promise<clockid_t> clockOf;
    // This runs on the idle thread, so it reports that thread's CPU clock and not the test
    // thread's.
    std::function<void()> tellClock = [&] {
        clockid_t clock;
        pthread_getcpuclockid(pthread_self(), &clock);
        clockOf.set_value(clock);
    };
    idle.Post(&tellClock);
    // This blocks until the idle thread has run the function.
    clockid_t clock = clockOf.get_future().get();
    auto cpu = [clock] {
        timespec t{};
        clock_gettime(clock, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    auto before = cpu();
    // The measuring interval itself; nothing is waited for.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, 0), WAIT_TIMEOUT);
    // Less than 100 ms of CPU over one second of wall time keeps the idle thread under 10% busy.
    EXPECT_LT(cpu() - before, 100ms);
}

}  // namespace
