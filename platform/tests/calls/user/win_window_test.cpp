// Windows: making, showing, destroying, titles, and their run-state records.
#include "platform/calls/user/win_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "platform/calls/kernel/handles.h"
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

// Filters the shared SeenMessages log down to one window and keeps arrival order, so a test can
// compare the exact message sequence.
std::vector<UINT> MessagesOf(HWND hwnd) {
    std::vector<UINT> out;
    for (const auto& s : SeenMessages()) {
        if (s.hwnd == hwnd)
            out.push_back(s.message);
    }
    return out;
}

// Looks up the run-state record by the handle's numeric value in the current machine's folder, and
// gives an empty optional once the window is gone.
std::optional<layer::WindowRecord> WindowRecord(HWND hwnd) {
    return layer::FindWindowRecord(layer::CurrentMachine().Folder(),
                                   reinterpret_cast<uintptr_t>(hwnd));
}

TEST(Windows, CreateShowDestroyInOrderAndPublished) {
    TempMachine machine;
    int param = 42;
    HWND hwnd = CreateTestWindow("Kestrand Control", 0, &param);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    // Straight after creation, WM_CREATE is the only message logged for this window, and the
    // window starts hidden.
    EXPECT_EQ(MessagesOf(hwnd), std::vector<UINT>{WM_CREATE});

    auto record = WindowRecord(hwnd);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->owner, layer::ThisProcess());
    EXPECT_EQ(record->className, testing_support::kTestClass);
    EXPECT_EQ(record->title, "Kestrand Control");
    EXPECT_FALSE(record->visible);
    EXPECT_EQ(record->thread, GetCurrentThreadId());

    // ShowWindow returns the previous visibility, so it gives false here and true when hiding
    // below.
    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(UpdateWindow(hwnd));
    EXPECT_TRUE(WindowRecord(hwnd)->visible);
    EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
    EXPECT_FALSE(WindowRecord(hwnd)->visible);

    char title[64] = {};
    // The title has 16 characters, and the returned count leaves out the terminator.
    EXPECT_EQ(GetWindowTextA(hwnd, title, sizeof title), 16);
    EXPECT_STREQ(title, "Kestrand Control");
    EXPECT_EQ(GetWindowTextA(hwnd, title, 5), 4);  // cut to the buffer, ended
    EXPECT_STREQ(title, "Kest");
    // The title still matches when its case differs.
    EXPECT_EQ(FindWindowA(testing_support::kTestClass, "kestrand control"), hwnd);
    EXPECT_EQ(FindWindowA(nullptr, "Kestrand Control"), hwnd);
    EXPECT_EQ(FindWindowA("NoSuchClass", nullptr), nullptr);
    DWORD pid = 0;
    // The return value is the owning thread's id, and the process id comes back through the
    // pointer.
    EXPECT_EQ(GetWindowThreadProcessId(hwnd, &pid), CurrentThreadId());
    EXPECT_EQ(pid, DWORD(getpid()));

    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(IsWindow(hwnd));
    std::vector<UINT> lifecycle;
    // Only WM_CREATE and WM_DESTROY are kept, because destruction may log other messages between
    // them.
    for (UINT m : MessagesOf(hwnd)) {
        if (m == WM_CREATE || m == WM_DESTROY)
            lifecycle.push_back(m);
    }
    EXPECT_EQ(lifecycle, (std::vector<UINT>{WM_CREATE, WM_DESTROY}));
    EXPECT_FALSE(WindowRecord(hwnd));
    EXPECT_EQ(FindWindowA(nullptr, "Kestrand Control"), nullptr);

    std::vector<std::string> journaled;
    // Journal entries of kind "window" carry the action in field 0 and the title in field 3.
    // Filtering on the title skips entries made for other windows.
    for (const auto& e : layer::ReadJournal(machine.Paths().JournalFile())) {
        if (e.kind == "window" && e.fields.size() >= 4 && e.fields[3] == "Kestrand Control")
            journaled.push_back(e.fields[0]);
    }
    EXPECT_EQ(journaled, (std::vector<std::string>{"create", "destroy"}));
}

// Returning -1 from WM_CREATE makes CreateWindowExA return null for this class.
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
    // The loop tries a destroyed handle, a value that was never issued and null. Each call must
    // fail and set ERROR_INVALID_WINDOW_HANDLE.
    for (HWND bad : {gone, invented, static_cast<HWND>(nullptr)}) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(bad));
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
        // A null owner is allowed for MessageBoxA, so the destroyed handle stands in when `bad` is
        // null.
        expectBadWindow("MessageBoxA", MessageBoxA(bad ? bad : gone, "t", "c", MB_OK) == 0);
        EXPECT_FALSE(IsWindow(bad));
        // With a null window, posting, timers and message retrieval act on the thread rather than
        // on a window, so these calls are checked only with non-null handles.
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
    // A class without a name is rejected with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(RegisterClassA(&noName), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    WNDCLASSA refusing = {};
    refusing.lpfnWndProc = RefusingProc;
    refusing.lpszClassName = "KestrandRefusing";
    // Classes live as long as the process: registered once however often the test runs.
    static const ATOM atom = RegisterClassA(&refusing);
    ASSERT_NE(atom, 0);
    refusing.lpszClassName = "KESTRANDREFUSING";
    // Class names compare without regard to case, so the upper-case spelling counts as a
    // duplicate.
    EXPECT_EQ(RegisterClassA(&refusing), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
    EXPECT_EQ(CreateWindowExA(0, "KestrandRefusing", "no", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                              nullptr),
              nullptr);
    // Creating by atom fails the same way as creating by name, and the refused creations leave no
    // window record behind.
    EXPECT_EQ(CreateWindowExA(0, MAKEINTRESOURCEA(atom), "no", 0, 0, 0, 1, 1, nullptr, nullptr,
                              nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(layer::ListWindowRecords(machine.Folder()).empty());
    EXPECT_EQ(
        CreateWindowExA(0, "NoSuchClass", "no", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));

    // PostThreadMessageA to an id that no thread holds fails with ERROR_INVALID_THREAD_ID.
    EXPECT_FALSE(PostThreadMessageA(0x7fffffff, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
    // A null MSG pointer makes GetMessageA return -1.
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
    EXPECT_FALSE(KillTimer(nullptr, 0xdead));

    HANDLE notWaitable = reinterpret_cast<HANDLE>(uintptr_t{0x7ff0});
    // A handle that is not a waitable object makes the wait fail with ERROR_INVALID_HANDLE.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &notWaitable, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // A window belongs to its thread: another one may not destroy it.
    WindowThread owner("owned");
    // The window was made on another thread, so destroying it from here is refused with access
    // denied and the window stays.
    EXPECT_FALSE(DestroyWindow(owner.Window()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(owner.Window()));
}

}  // namespace
