// Tests of platform/calls/kernel/win_thread.h.
#include "platform/calls/kernel/win_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>

#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempMachine;
using testing_support::WaitFor;

// Thirty seconds: long enough that a wait only times out when a thread hangs.
constexpr DWORD kDeadlineMs = 30000;

// What a test routine is given: it reports its id, waits to be let go, and
// returns `result`.
struct Gate {
    // open must be declared before opened, whose initializer takes the future from it.
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<DWORD> seenId{0};
    std::atomic<bool> finished{false};
    DWORD result = 0;
    HANDLE ownHandle = nullptr;  // closed by the routine when set
};

// Stores the id first, so the test can read it while the routine is still blocked on the gate.
DWORD WINAPI GatedRoutine(LPVOID parameter) {
    auto* gate = static_cast<Gate*>(parameter);
    gate->seenId = GetCurrentThreadId();
    gate->opened.wait();
    if (gate->ownHandle)
        CloseHandle(gate->ownHandle);
    DWORD result = gate->result;
    gate->finished = true;  // the test may let go of the gate from here on
    return result;
}

// The parameter is a small integer carried in the pointer, not an address; the tests pass 7 and 0
// to 999, all within a DWORD.
DWORD WINAPI QuickRoutine(LPVOID parameter) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
}

// Counts the entries of a /proc folder: the task folder lists this process's threads, the fd
// folder its open descriptors.
size_t Entries(const char* folder) {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}
size_t ThreadCount() {
    return Entries("/proc/self/task");
}
size_t DescriptorCount() {
    return Entries("/proc/self/fd");
}

class Threads : public ::testing::Test {
  protected:
    // A fresh machine is made for each test.
    TempMachine machine_;
};

TEST_F(Threads, WaitSeesTheEndAndTheExitCode) {
    Gate gate;
    gate.result = 42;
    DWORD id = 0;
    // The gate is still closed, so the thread is certain to be running for the checks before
    // set_value.
    HANDLE thread = CreateThread(nullptr, 0, GatedRoutine, &gate, 0, &id);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);

    gate.open.set_value();
    EXPECT_EQ(WaitForSingleObject(thread, kDeadlineMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // The id CreateThread gave is the one the thread sees, and not ours.
    EXPECT_EQ(gate.seenId.load(), id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_TRUE(CloseHandle(thread));

    // After CloseHandle the handle is invalid, so the wait and the exit-code call both fail.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Threads, InfiniteWaitAndAThreadIdIsOptional) {
    HANDLE thread = CreateThread(nullptr, 0, QuickRoutine, reinterpret_cast<LPVOID>(7), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    // A null pointer for the exit code is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(GetExitCodeThread(thread, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(CloseHandle(thread));
}

TEST_F(Threads, RejectsWhatItCannotStart) {
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    // A nonzero creation flag (0x4) is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(CreateThread(nullptr, 0, QuickRoutine, nullptr, 0x4, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Closing a running thread's handle lets it go: it finishes on its own and
// leaves nothing behind.
TEST_F(Threads, CloseBeforeTheEndLetsTheThreadFinish) {
    size_t threadsBefore = ThreadCount();
    Gate gate;
    HANDLE thread = CreateThread(nullptr, 0, GatedRoutine, &gate, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    // A second close of the same handle fails, since the first already made it invalid.
    EXPECT_FALSE(CloseHandle(thread));
    EXPECT_FALSE(gate.finished);
    gate.open.set_value();
    EXPECT_TRUE(WaitFor([&] { return gate.finished.load(); }));
    // Threads end asynchronously, so the count is polled until it falls back to what it was
    // before.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threadsBefore; }));
}

// A thread may close its own handle (it cannot join itself).
TEST_F(Threads, AThreadClosesItsOwnHandle) {
    size_t threadsBefore = ThreadCount();
    Gate gate;
    HANDLE thread = CreateThread(nullptr, 0, GatedRoutine, &gate, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Set before the gate opens; the routine only reads it after waiting on the future, and the
    // promise makes the write visible to it.
    gate.ownHandle = thread;
    gate.open.set_value();
    EXPECT_TRUE(WaitFor([&] { return gate.finished.load(); }));
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threadsBefore; }));
    // The routine closed the handle itself, so it is no longer valid here.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
}

// Every way of ending leaves no thread and no descriptor behind.
TEST_F(Threads, ManyCyclesLeaveNothingBehind) {
    size_t threadsBefore = ThreadCount();
    size_t descriptorsBefore = DescriptorCount();
    for (int i = 0; i < 1000; ++i) {
        HANDLE thread =
            CreateThread(nullptr, 0, QuickRoutine, reinterpret_cast<LPVOID>(i), 0, nullptr);
        ASSERT_NE(thread, nullptr) << "cycle " << i;
        // Even cycles wait and check the code before closing; odd cycles close at once.
        if (i % 2 == 0) {
            ASSERT_EQ(WaitForSingleObject(thread, kDeadlineMs), WAIT_OBJECT_0) << "cycle " << i;
            DWORD code = 0;
            ASSERT_TRUE(GetExitCodeThread(thread, &code));
            ASSERT_EQ(code, static_cast<DWORD>(i));
        }
        ASSERT_TRUE(CloseHandle(thread));  // odd cycles: most likely still running
    }
    // Polled, since threads closed while running may still be ending when the loop is done.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threadsBefore; }))
        << ThreadCount() << " threads, " << threadsBefore << " before";
    EXPECT_TRUE(WaitFor([&] { return DescriptorCount() <= descriptorsBefore; }))
        << DescriptorCount() << " descriptors, " << descriptorsBefore << " before";
}

TEST_F(Threads, SleepLastsAtLeastItsTime) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    Sleep(30);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
    Sleep(0);  // only yields
}

class Clock : public ::testing::Test {
  protected:
    // Resets the offset so no later test sees a shifted clock.
    ~Clock() override { layer::SetTimeOffsetForTesting(0); }
    TempMachine machine_;
};

TEST_F(Clock, CountsMillisecondsWithoutGoingBack) {
    auto start = std::chrono::steady_clock::now();
    DWORD first = timeGetTime();
    DWORD previous = first;
    for (int i = 0; i < 1000; ++i) {
        DWORD now = timeGetTime();
        // The difference is unsigned: a small forward step stays small, while a step back would
        // wrap to a value near 0xFFFFFFFF.
        EXPECT_LT(static_cast<DWORD>(now - previous), 1000u);  // never backwards
        previous = now;
    }
    Sleep(20);
    DWORD counted = timeGetTime() - first;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_GE(counted, 20u);
    // The counted time may exceed the steady clock's elapsed time by at most 1 ms of rounding.
    EXPECT_LE(counted, static_cast<DWORD>(elapsed.count()) + 1);
}

TEST_F(Clock, WrapsAtTwoToThe32) {
    // Put the clock 30 ms before the wrap.
    DWORD real = timeGetTime();
    // Puts the clock at about 0xFFFFFFFF - 30, e.g. 0xFFFFFFE1, so it wraps some 31 ms later; the
    // arithmetic is in int64_t so it cannot overflow.
    layer::SetTimeOffsetForTesting(int64_t{0xFFFFFFFF} - 30 - real);
    DWORD before = timeGetTime();
    EXPECT_GE(before, 0xFFFFFFFFu - 1000);
    // Polls until the value has wrapped to a small number.
    EXPECT_TRUE(WaitFor([] { return timeGetTime() < 0x80000000u; }));
    DWORD after = timeGetTime();
    // Differences of DWORD times stay right across the wrap.
    EXPECT_LT(static_cast<DWORD>(after - before), 10000u);
    EXPECT_GE(static_cast<DWORD>(after - before), 30u);
}

}  // namespace
