// Tests of platform/machine/process_channel.h.
#include "platform/machine/process_channel.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/machine/run_state.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::JournalEntries;
using testing_support::TempMachine;
using testing_support::WaitFor;

std::atomic<int> obeyed{0};
std::atomic<int> pings{0};

void ServeTestVerbs() {
    ASSERT_TRUE(layer::ServeRequests("test-obey",
                                     [](const std::vector<std::string>&) { obeyed.fetch_add(1); }));
    ASSERT_TRUE(layer::ServeRequests("test-ping",
                                     [](const std::vector<std::string>&) { pings.fetch_add(1); }));
}

TEST(ProcessChannel, ObeysItsOwnUser) {
    TempMachine machine;
    ServeTestVerbs();
    int before = obeyed.load();
    ASSERT_TRUE(layer::SendRequest(getpid(), layer::ProcessStartTime(getpid()), {"test-obey"}));
    EXPECT_TRUE(WaitFor([&] { return obeyed.load() == before + 1; }));
    EXPECT_TRUE(JournalEntries(machine, "channel").empty());
}

// Abstract socket names are open to every local user: one datagram must not
// be enough for another user to drive this process.
TEST(ProcessChannel, RefusesAnotherUserAndJournalsOnce) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    TempMachine machine;
    ServeTestVerbs();
    int obeyedBefore = obeyed.load();
    int pingsBefore = pings.load();
    const int pid = getpid();
    const uint64_t start = layer::ProcessStartTime(pid);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // nobody:nogroup, as an unprivileged local account would be.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        for (int i = 0; i < 3; ++i)
            if (!layer::SendRequest(pid, start, {"test-obey"}))
                _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Our own request queues behind the refused ones: once it is served, they
    // have all been seen.
    ASSERT_TRUE(layer::SendRequest(pid, start, {"test-ping"}));
    ASSERT_TRUE(WaitFor([&] { return pings.load() == pingsBefore + 1; }));
    EXPECT_EQ(obeyed.load(), obeyedBefore);
    auto refusals = JournalEntries(machine, "channel");
    ASSERT_EQ(refusals.size(), 1u);
    ASSERT_GE(refusals[0].fields.size(), 2u);
    EXPECT_EQ(refusals[0].fields[0], "refused");
    EXPECT_EQ(refusals[0].fields[1], "uid 65534");
}

}  // namespace
