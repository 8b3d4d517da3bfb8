// desk keys: injected keys as a person reads them, and following new ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/win_input.h"
#include "tests/support/temp_machine.h"

extern char** environ;

namespace {

using testing_support::BinPath;
using testing_support::RunDesk;
using testing_support::TempMachine;

std::vector<std::vector<std::string>> Rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

TEST(DeskKeys, ShowsEachKeyWithItsTimeNameAndDirection) {
    TempMachine machine;
    keybd_event(VK_PRIOR, 0, 0, 0);
    keybd_event(VK_PRIOR, 0, KEYEVENTF_KEYUP, 0);
    layer::Journal("process", {"not a key"});
    keybd_event(VK_NEXT, 0, KEYEVENTF_EXTENDEDKEY, 0);
    keybd_event(VK_NEXT, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
    keybd_event(0x0d, 0, 0, 0);

    auto result = RunDesk({"keys"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto rows = Rows(result.out);
    ASSERT_EQ(rows.size(), 6u) << result.out;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"# time", "key", "state"}));
    const std::vector<std::vector<std::string>> keys = {
        {"PageUp", "down"}, {"PageUp", "up"},    {"PageDown", "down"},
        {"PageDown", "up"}, {"VK 0x0d", "down"},
    };
    std::vector<std::string> times;
    for (const auto& e : layer::ReadJournal(machine.Folder() / "journal"))
        if (e.kind == "key")
            times.push_back(e.wallTime);
    ASSERT_EQ(times.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(rows[i + 1].size(), 3u) << result.out;
        EXPECT_EQ(rows[i + 1][0], times[i]);
        EXPECT_EQ(rows[i + 1][1], keys[i][0]);
        EXPECT_EQ(rows[i + 1][2], keys[i][1]);
    }
}

TEST(DeskKeys, WrongUsageAndNoMachine) {
    TempMachine machine;
    EXPECT_EQ(RunDesk({"keys", "--bogus"}).exitCode, 2);
    EXPECT_EQ(RunDesk({"keys", "--follow", "--follow"}).exitCode, 2);
    // TempMachine puts the variable back.
    setenv("KESTRAND_MACHINE", (machine.Folder() / "none").c_str(), 1);
    auto result = RunDesk({"keys"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("no machine"), std::string::npos) << result.err;
}

// desk running in the background with its standard output read here; killed
// at the end.
class BackgroundDesk {
  public:
    explicit BackgroundDesk(std::vector<std::string> args) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string path = BinPath("desk");
        args.insert(args.begin(), path);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~BackgroundDesk() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }

    bool Started() const { return pid_ > 0 && out_ >= 0; }
    const std::string& Out() const { return text_; }

    // Reads until `part` has been printed, or the deadline passes.
    bool WaitForOutput(const std::string& part,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + deadline;
        while (text_.find(part) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                return false;  // desk ended
            text_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

TEST(DeskKeys, FollowSeesAKeyInjectedAfterItStarted) {
    TempMachine machine;
    keybd_event(VK_PRIOR, 0, 0, 0);
    BackgroundDesk desk({"keys", "--follow"});
    ASSERT_TRUE(desk.Started());
    ASSERT_TRUE(desk.WaitForOutput("PageUp\tdown\n")) << desk.Out();
    EXPECT_EQ(desk.Out().find("PageDown"), std::string::npos);

    keybd_event(VK_NEXT, 0, 0, 0);
    keybd_event(VK_NEXT, 0, KEYEVENTF_KEYUP, 0);
    ASSERT_TRUE(desk.WaitForOutput("PageDown\tup\n")) << desk.Out();
    auto rows = Rows(desk.Out());
    ASSERT_EQ(rows.size(), 4u) << desk.Out();
    EXPECT_EQ(rows[2][1], "PageDown");
    EXPECT_EQ(rows[2][2], "down");
}

}  // namespace
