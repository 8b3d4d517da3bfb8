// Windows, messages, the message loop, timers and MsgWaitForMultipleObjects.
#include "platform/machine/window_record.h"
#include "platform/calls/win_window.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "platform/machine/drive_paths.h"
#include "platform/calls/handles.h"
#include "platform/machine/machine.h"
#include "platform/linux/message_loop.h"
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

// Upper bound for every wait in these tests: 20000 ms, i.e. 20 s. It is the default for PumpUntil,
// the timeout of the MsgWait calls that expect an answer, and of the event loop's turns.
constexpr DWORD kDeadlineMs = 20000;

// Filters the shared log of delivered messages down to one window's message ids, in log order.
// Entries stay in the log after the window is destroyed, so the lifecycle check below can still
// read WM_CREATE and WM_DESTROY.
std::vector<UINT> MessagesOf(HWND hwnd) {
    std::vector<UINT> out;
    for (const auto& s : SeenMessages()) {
        if (s.hwnd == hwnd)
            out.push_back(s.message);
    }
    return out;
}

// Looks up the window's published record in the current machine's folder, keyed by the handle's
// integer value. Once the window is destroyed the result is empty.
std::optional<layer::WindowRecord> WindowRecord(HWND hwnd) {
    return layer::FindWindowRecord(layer::CurrentMachine().Folder(),
                                   reinterpret_cast<uintptr_t>(hwnd));
}

// Dispatches this thread's messages until `done` holds or the deadline passes.
bool PumpUntil(const std::function<bool()>& done,
               const std::function<void(const MSG&)>& seen = nullptr,
               DWORD deadlineMs = kDeadlineMs) {
    // The deadline is fixed once, so wakes that find nothing to do don't extend the total wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // Out of time before `done` held: the caller asserts on the false result.
        if (left.count() <= 0)
            return false;
        // With no handles, only queued input can end the wait early. Its result is not needed,
        // because the peek loop and `done` decide what happens next.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
        MSG message;
        // Drains everything queued before `done` is checked again, so a burst of posts or timer
        // ticks is handled in one round. `seen` observes each message before it is dispatched.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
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
    // The eventfd counter starts at 0, so it does not poll readable until Set is called.
    TestEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TestEvent() override { close(fd_); }
    // Adds 1 to the counter. Nothing ever reads the counter back, so once set the event stays
    // signalled for every later wait.
    void Set() {
        uint64_t one = 1;
        ASSERT_EQ(write(fd_, &one, sizeof one), 8);
    }
    // Handing over the descriptor lets the layer's waits poll it alongside the message queue.
    int WaitDescriptor() const override { return fd_; }
    // A zero-timeout poll: one ready descriptor means the counter is nonzero.
    bool IsSignaled() const override {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }

  private:
    int fd_;
};

TEST(Windows, CreateShowDestroyInOrderAndPublished) {
    TempMachine machine;
    int param = 42;
    HWND hwnd = CreateTestWindow("Kestrand Control", 0, &param);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    // Creation is synchronous: WM_CREATE has already been dispatched when CreateTestWindow
    // returns, and nothing else has been delivered yet.
    EXPECT_EQ(MessagesOf(hwnd), std::vector<UINT>{WM_CREATE});

    auto record = WindowRecord(hwnd);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->owner, layer::ThisProcess());
    EXPECT_EQ(record->className, testing_support::kTestClass);
    EXPECT_EQ(record->title, "Kestrand Control");
    EXPECT_FALSE(record->visible);
    EXPECT_EQ(record->thread, GetCurrentThreadId());

    // ShowWindow returns the previous visibility: FALSE here because the window started hidden,
    // and TRUE on the SW_HIDE below because it was visible.
    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(UpdateWindow(hwnd));
    EXPECT_TRUE(WindowRecord(hwnd)->visible);
    EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
    EXPECT_FALSE(WindowRecord(hwnd)->visible);

    char title[64] = {};
    // The count excludes the terminator: 16 for the full title.
    EXPECT_EQ(GetWindowTextA(hwnd, title, sizeof title), 16);
    EXPECT_STREQ(title, "Kestrand Control");
    EXPECT_EQ(GetWindowTextA(hwnd, title, 5), 4);  // cut to the buffer, ended
    EXPECT_STREQ(title, "Kest");
    // Title matching ignores case, and a null class matches any class.
    EXPECT_EQ(FindWindowA(testing_support::kTestClass, "kestrand control"), hwnd);
    EXPECT_EQ(FindWindowA(nullptr, "Kestrand Control"), hwnd);
    EXPECT_EQ(FindWindowA("NoSuchClass", nullptr), nullptr);
    DWORD pid = 0;
    // The thread id comes back as the result, and `pid` is filled with this process's id.
    EXPECT_EQ(GetWindowThreadProcessId(hwnd, &pid), CurrentThreadId());
    EXPECT_EQ(pid, DWORD(getpid()));

    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(IsWindow(hwnd));
    // Only create and destroy are compared, because show, hide and text messages fall between
    // them.
    std::vector<UINT> lifecycle;
    for (UINT m : MessagesOf(hwnd)) {
        if (m == WM_CREATE || m == WM_DESTROY)
            lifecycle.push_back(m);
    }
    EXPECT_EQ(lifecycle, (std::vector<UINT>{WM_CREATE, WM_DESTROY}));
    EXPECT_FALSE(WindowRecord(hwnd));
    EXPECT_EQ(FindWindowA(nullptr, "Kestrand Control"), nullptr);

    // Journal entries of kind "window" carry the action in fields[0] and the title in fields[3].
    // The size check skips shorter entries.
    std::vector<std::string> journaled;
    for (const auto& e : layer::ReadJournal(machine.Paths().JournalFile())) {
        if (e.kind == "window" && e.fields.size() >= 4 && e.fields[3] == "Kestrand Control")
            journaled.push_back(e.fields[0]);
    }
    EXPECT_EQ(journaled, (std::vector<std::string>{"create", "destroy"}));
}

// Returning -1 from WM_CREATE makes CreateWindowExA return null; the test below relies on this.
LRESULT CALLBACK RefusingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE)
        return -1;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST(Windows, BadArgumentsAndHandlesFailCleanly) {
    TempMachine machine;
    HWND gone = CreateTestWindow("gone");
    ASSERT_TRUE(DestroyWindow(gone));
    HWND invented = reinterpret_cast<HWND>(uintptr_t{0x12345});
    // Three kinds of bad handle: one destroyed, one never returned by any creation, and null.
    // SCOPED_TRACE reports which one failed.
    for (HWND bad : {gone, invented, static_cast<HWND>(nullptr)}) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(bad));
        // A failing call must also leave ERROR_INVALID_WINDOW_HANDLE as the last error, not just
        // report failure.
        auto expectBadWindow = [](const char* call, bool failed) {
            EXPECT_TRUE(failed) << call;
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE)) << call;
        };
        char text[8];
        MSG message;
        expectBadWindow("ShowWindow", !ShowWindow(bad, SW_SHOW));
        expectBadWindow("IsWindowVisible", !IsWindowVisible(bad));
        expectBadWindow("SetWindowTextA", !SetWindowTextA(bad, "x"));
        expectBadWindow("GetWindowTextA", GetWindowTextA(bad, text, sizeof text) == 0);
        expectBadWindow("DestroyWindow", !DestroyWindow(bad));
        expectBadWindow("SendMessageA", SendMessageA(bad, kEcho, 0, 1) == 0);
        expectBadWindow("UpdateWindow", !UpdateWindow(bad));
        expectBadWindow("DefWindowProcA", DefWindowProcA(bad, WM_CLOSE, 0, 0) == 0);
        expectBadWindow("GetWindowThreadProcessId", GetWindowThreadProcessId(bad, nullptr) == 0);
        // A null owner is allowed for a message box, so the destroyed handle stands in when `bad`
        // is null.
        expectBadWindow("MessageBoxA", MessageBoxA(bad ? bad : gone, "t", "c", MB_OK) == 0);
        EXPECT_FALSE(IsWindow(bad));
        // For these calls null has its own meaning (a thread message, a thread timer, any window),
        // so they are only tried with non-null handles.
        if (bad) {
            expectBadWindow("PostMessageA", !PostMessageA(bad, WM_USER, 0, 0));
            expectBadWindow("SetTimer", SetTimer(bad, 1, 10, nullptr) == 0);
            expectBadWindow("KillTimer", !KillTimer(bad, 1));
            expectBadWindow("GetMessageA", GetMessageA(&message, bad, 0, 0) == -1);
            expectBadWindow("PeekMessageA", !PeekMessageA(&message, bad, 0, 0, PM_REMOVE));
        }
    }

    WNDCLASSA noName = {};
    noName.lpfnWndProc = DefWindowProcA;
    EXPECT_EQ(RegisterClassA(&noName), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    WNDCLASSA refusing = {};
    refusing.lpfnWndProc = RefusingProc;
    refusing.lpszClassName = "KestrandRefusing";
    // Classes live as long as the process: registered once however often the test runs.
    static const ATOM atom = RegisterClassA(&refusing);
    ASSERT_NE(atom, 0);
    // Class names compare without regard to case, so the upper-case spelling counts as a
    // duplicate.
    refusing.lpszClassName = "KESTRANDREFUSING";
    EXPECT_EQ(RegisterClassA(&refusing), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
    EXPECT_EQ(CreateWindowExA(0, "KestrandRefusing", "no", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                              nullptr),
              nullptr);
    EXPECT_EQ(CreateWindowExA(0, MAKEINTRESOURCEA(atom), "no", 0, 0, 0, 1, 1, nullptr, nullptr,
                              nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(layer::ListWindowRecords(machine.Folder()).empty());
    EXPECT_EQ(
        CreateWindowExA(0, "NoSuchClass", "no", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));

    EXPECT_FALSE(PostThreadMessageA(0x7fffffff, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
    // A null MSG pointer fails with -1 rather than crashing.
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
    EXPECT_FALSE(KillTimer(nullptr, 0xdead));

    HANDLE notWaitable = reinterpret_cast<HANDLE>(uintptr_t{0x7ff0});
    // A value never returned by RegisterHandle is rejected before any waiting takes place.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &notWaitable, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // A window belongs to its thread: another one may not destroy it.
    WindowThread owner("owned");
    // `owner` is created on another thread, so this thread is denied, and the window survives.
    EXPECT_FALSE(DestroyWindow(owner.Window()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(owner.Window()));
}

TEST(MessageLoop, PostedMessagesInOrderThenQuit) {
    TempMachine machine;
    HWND hwnd = CreateTestWindow("loop");
    // Five posts with wParam 0..4, so the order they come out in can be checked.
    for (WPARAM i = 0; i < 5; ++i)
        ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 10, i, 0));
    ASSERT_TRUE(PostMessageA(nullptr, WM_APP, 99, 0));  // a thread message
    // The 7 comes back in WM_QUIT's wParam.
    PostQuitMessage(7);
    ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 11, 0, 0));  // posted after, still before WM_QUIT

    MSG peeked;
    // PM_NOREMOVE leaves the message queued; the head is the earliest post.
    ASSERT_TRUE(PeekMessageA(&peeked, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(peeked.message, UINT(WM_USER + 10));
    // A filter of WM_APP alone skips the five window messages ahead of it and finds the thread
    // message.
    ASSERT_TRUE(PeekMessageA(&peeked, nullptr, WM_APP, WM_APP, PM_NOREMOVE));  // a range
    EXPECT_EQ(peeked.wParam, WPARAM(99));

    std::vector<std::pair<UINT, WPARAM>> got;
    MSG message;
    BOOL rc;
    // GetMessageA returns a positive value for ordinary messages and 0 for WM_QUIT, which ends the
    // loop.
    while ((rc = GetMessageA(&message, nullptr, 0, 0)) > 0) {
        got.emplace_back(message.message, message.wParam);
        TranslateMessage(&message);
        // The result is the procedure's return value, 0 for each message here, including the
        // thread message that has no window.
        EXPECT_EQ(DispatchMessageA(&message), 0);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(message.message, UINT(WM_QUIT));
    EXPECT_EQ(message.wParam, WPARAM(7));
    // Posts come out in the order they were sent, and WM_QUIT comes last even though
    // PostQuitMessage ran before the final post.
    std::vector<std::pair<UINT, WPARAM>> expected;
    for (WPARAM i = 0; i < 5; ++i)
        expected.emplace_back(WM_USER + 10, i);
    expected.emplace_back(WM_APP, 99);
    expected.emplace_back(WM_USER + 11, 0);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(CountSeen(hwnd, WM_USER + 10), 5);
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));  // WM_QUIT came out once
    DestroyWindow(hwnd);
}

TEST(MessageLoop, PostsFromAnotherThreadReachTheOwner) {
    TempMachine machine;
    WindowThread owner("posted to");
    // Twenty posts from this thread to a window that is owned by another thread.
    for (WPARAM i = 0; i < 20; ++i)
        ASSERT_TRUE(PostMessageA(owner.Window(), WM_USER + 20, i, 0));
    ASSERT_TRUE(PostThreadMessageA(owner.ThreadId(), WM_USER + 21, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return CountSeen(owner.Window(), WM_USER + 20) == 20; }));
    // Every message logged for that window was handled on the owner's thread, never on the
    // poster's.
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
    // The call blocks until the owner's loop has served WM_SETTEXT, so the new title is visible as
    // soon as it returns.
    ASSERT_TRUE(SetWindowTextA(owner.Window(), "after"));
    // Served, not done behind the owner's back: its procedure ran on its thread.
    bool servedByOwner = false;
    // Only the last WM_SETTEXT logged for the window decides the flag.
    for (const auto& s : SeenMessages()) {
        if (s.hwnd == owner.Window() && s.message == WM_SETTEXT)
            servedByOwner = s.thread == owner.ThreadId();
    }
    EXPECT_TRUE(servedByOwner);
    char title[32] = {};
    EXPECT_EQ(GetWindowTextA(owner.Window(), title, sizeof title), 5);  // read directly
    EXPECT_STREQ(title, "after");
    // The published record follows the title as well.
    EXPECT_EQ(WindowRecord(owner.Window())->title, "after");
    // The owner's procedure result is returned to the sending thread.
    EXPECT_EQ(SendMessageA(owner.Window(), kEcho, 0, 21), 42);
}

TEST(CrossThread, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    TempMachine machine;
    WindowThread a("a");
    WindowThread b("b");
    // A waits for b, which sends back to a: a serves it while waiting.
    std::atomic<LRESULT> chained{0};
    // Runs on a's thread through Post. a sends kAskOther to b with a's handle, and b answers by
    // sending kEcho to a, which a must serve while its own send is still waiting.
    std::function<void()> chain = [&] {
        chained = SendMessageA(b.Window(), kAskOther, reinterpret_cast<WPARAM>(a.Window()), 5);
    };
    a.Post(&chain);
    // 11 is the result the finished chain is expected to deliver back to a.
    EXPECT_TRUE(WaitFor([&] { return chained == 11; }));
    EXPECT_EQ(CountSeen(a.Window(), kEcho), 1);
    // Both at once, many times: each waits for the other while serving it.
    constexpr int kRounds = 50;
    // Each round asks both windows at once, so sends cross in both directions at the same time.
    for (int i = 0; i < kRounds; ++i) {
        PostMessageA(a.Window(), kAskOther, reinterpret_cast<WPARAM>(b.Window()), i);
        PostMessageA(b.Window(), kAskOther, reinterpret_cast<WPARAM>(a.Window()), i);
    }
    // a counts 51 echoes: the one from the chain plus one per round. b counts 50.
    EXPECT_TRUE(WaitFor([&] { return CountSeen(a.Window(), kEcho) == kRounds + 1; }, 20s));
    EXPECT_TRUE(WaitFor([&] { return CountSeen(b.Window(), kEcho) == kRounds; }, 20s));
}

// Counts ticks of the thread timer below; it is reset before each use.
std::atomic<int> threadTicks{0};
void CALLBACK CountTick(HWND, UINT, UINT_PTR, DWORD) {
    ++threadTicks;
}

TEST(Timers, TickUntilKilledAndDieWithTheirWindow) {
    TempMachine machine;
    HWND hwnd = CreateTestWindow("ticking");
    HWND doomed = CreateTestWindow("doomed");
    // With a window, SetTimer returns the id it was given.
    ASSERT_EQ(SetTimer(hwnd, 5, 20, nullptr), UINT_PTR(5));
    ASSERT_EQ(SetTimer(doomed, 6, 10, nullptr), UINT_PTR(6));
    // Five ticks at a 20 ms period take about 100 ms.
    ASSERT_TRUE(PumpUntil([&] { return CountSeen(hwnd, WM_TIMER) >= 5; }));
    // Every WM_TIMER carries its timer's id in wParam.
    for (const auto& s : SeenMessages()) {
        if (s.hwnd == hwnd && s.message == WM_TIMER) {
            EXPECT_EQ(s.wParam, WPARAM(5));
        }
    }
    EXPECT_TRUE(KillTimer(hwnd, 5));
    // The second kill fails because the timer is already gone.
    EXPECT_FALSE(KillTimer(hwnd, 5));
    // Destroying `doomed` must stop its timer 6 without a KillTimer call.
    ASSERT_TRUE(DestroyWindow(doomed));

    // A thread timer with its own procedure is the clock: ten of its ticks
    // later, neither killed timer has ticked again.
    int before = CountSeen(hwnd, WM_TIMER);
    threadTicks = 0;
    // With no window and id 0 the layer picks the id and returns it. Each tick calls CountTick
    // instead of posting to a window procedure.
    UINT_PTR clock = SetTimer(nullptr, 0, 10, CountTick);
    ASSERT_NE(clock, UINT_PTR(0));
    int fromDoomed = 0;
    // Ten ticks at 10 ms give about 100 ms, long enough for five periods of the killed 20 ms timer
    // and ten of doomed's. The observer counts any message addressed to the destroyed handle.
    ASSERT_TRUE(PumpUntil([] { return threadTicks >= 10; },
                          [&](const MSG& m) { fromDoomed += m.hwnd == doomed; }));
    EXPECT_TRUE(KillTimer(nullptr, clock));
    EXPECT_EQ(CountSeen(hwnd, WM_TIMER), before);
    EXPECT_EQ(fromDoomed, 0);
    DestroyWindow(hwnd);
}

TEST(MsgWait, SignalledHandleInputAndTimeout) {
    TempMachine machine;
    auto first = std::make_shared<TestEvent>();
    auto second = std::make_shared<TestEvent>();
    HANDLE handles[] = {layer::RegisterHandle(first), layer::RegisterHandle(second)};

    // Neither event is set and the queue is empty, so the wait runs its full 30 ms.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, handles, FALSE, 30, QS_ALLINPUT), WAIT_TIMEOUT);
    second->Set();
    // The result is WAIT_OBJECT_0 plus the index of the signalled handle: +1 for `second`.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, handles, FALSE, kDeadlineMs, QS_ALLINPUT),
              WAIT_OBJECT_0 + 1);
    // Waiting does not consume the signal, so `second` still answers with a zero timeout.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, handles, FALSE, 0, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(MsgWaitForMultipleObjects(2, handles, TRUE, 0, 0), WAIT_FAILED);

    // Input of the mask, and only of the mask.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    PostMessageA(nullptr, WM_USER, 0, 0);
    // A posted message is not timer input, so QS_TIMER ignores it.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_TIMER), WAIT_TIMEOUT);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
    MSG message;
    // Removes the message so the later waits start with an empty queue.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));

    // A posted message from another thread ends an unlimited wait.
    DWORD self = CurrentThreadId();
    // Posts while this thread is blocked in an unlimited wait.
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
    std::thread readerThread([hwnd, done] {
        EXPECT_TRUE(SetWindowTextA(hwnd, "last burst: 33"));  // waits for the UI thread
        done->Set();
    });
    DWORD rc;
    int turns = 0;
    // Each queue-input result is drained here, which serves the reader's pending WM_SETTEXT. Only
    // after that can the reader set `done` and end the loop with WAIT_OBJECT_0.
    while ((rc = MsgWaitForMultipleObjects(1, &reader, FALSE, kDeadlineMs, QS_ALLINPUT)) ==
           WAIT_OBJECT_0 + 1) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        // Bounds the rounds so a wait that keeps reporting input fails the test instead of
        // hanging.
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
    // The probe binary's host path, converted to a drive path that the layer's file calls accept.
    auto probe = layer::ToDrivePath(testing_support::BinPath("cmdline_probe"));
    ASSERT_TRUE(probe);
    ASSERT_TRUE(CopyFileW(probe->c_str(), u"C:\\probe.exe", FALSE)) << GetLastError();
    // This file becomes the child's standard output. The TRUE inherit flag below passes it on.
    HANDLE out = CreateFileW(u"C:\\probe.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write into the command line buffer, so it must be a writable string.
    std::u16string line = u"C:\\probe.exe exit=3";
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &info))
        << GetLastError();
    // Closing the parent's copy leaves the child's inherited one.
    CloseHandle(out);
    // A mask of 0 means only the process ending can finish the wait.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &info.hProcess, FALSE, kDeadlineMs, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 3u);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
}

// An idle loop sleeps in poll(): a spinning one would burn about a second.
TEST(MessageLoop, IdleLoopDoesNotSpin) {
    TempMachine machine;
    WindowThread idle("idle");
    // Carries the idle thread's CPU clock id, which must be read on that thread itself.
    std::promise<clockid_t> clockOf;
    std::function<void()> tellClock = [&] {
        clockid_t clock;
        pthread_getcpuclockid(pthread_self(), &clock);
        clockOf.set_value(clock);
    };
    idle.Post(&tellClock);
    // Blocks until the idle loop has run the posted function, which also shows the loop is
    // running.
    clockid_t clock = clockOf.get_future().get();
    // Reads the CPU time the idle thread has consumed so far.
    auto cpu = [clock] {
        timespec t{};
        clock_gettime(clock, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    auto before = cpu();
    // The measuring interval itself; nothing is waited for.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, 0), WAIT_TIMEOUT);
    // Under 100 ms of CPU in 1 s of wall time is below 10 %.
    EXPECT_LT(cpu() - before, 100ms);
}

// The loop interface on its own: a posted task, a watched descriptor, a wake.
TEST(EventLoop, PostWatchWakeAndTimers) {
    auto loop = layer::CreateEventLoop();
    ASSERT_TRUE(loop);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    int posted = 0, readable = 0, fired = 0;
    loop->Post([&] { ++posted; });
    // Watch returns an id for Unwatch. The callback reads the byte, because poll keeps reporting
    // the pipe readable while data remains.
    uint64_t watch = loop->Watch(pipeFds[0], POLLIN, [&](short revents) {
        readable += (revents & POLLIN) != 0;
        char c;
        ASSERT_EQ(read(pipeFds[0], &c, 1), 1);
    });
    // A turn runs posted tasks; -1 means none of the extra descriptors became ready.
    EXPECT_EQ(loop->Turn({}, kDeadlineMs), -1);
    EXPECT_EQ(posted, 1);
    ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    loop->Turn({}, kDeadlineMs);
    EXPECT_EQ(readable, 1);
    EXPECT_TRUE(loop->Unwatch(watch));
    // The second Unwatch fails because the watch is already gone.
    EXPECT_FALSE(loop->Unwatch(watch));

    int extra[] = {pipeFds[0]};
    ASSERT_EQ(write(pipeFds[1], "y", 1), 1);
    // The result is the index of the ready extra descriptor, 0 here. No watch callback runs for
    // it, so `readable` stays 1.
    EXPECT_EQ(loop->Turn(extra, kDeadlineMs), 0);  // an extra descriptor, not a watch
    EXPECT_EQ(readable, 1);

    std::thread waker([&] { loop->Wake(); });
    // A timeout of -1 waits without limit, so only the wake can end this turn.
    EXPECT_EQ(loop->Turn({}, -1), -1);  // ends on the wake alone
    waker.join();

    // A 5 ms timer that fires repeatedly until it is removed; the loop turns until it has fired
    // three times.
    uint64_t timer = loop->AddTimer(5ms, [&] { ++fired; });
    while (fired < 3)
        loop->Turn({}, kDeadlineMs);
    EXPECT_TRUE(loop->RemoveTimer(timer));
    close(pipeFds[0]);
    close(pipeFds[1]);
}

}  // namespace
