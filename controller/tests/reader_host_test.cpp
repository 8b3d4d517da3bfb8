// The receive path in a program of its own, driven from outside by desk as a
// person would: a machine with a pseudo-terminal port, the remote's button,
// and the key it became.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/machine/machine.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::WaitFor;

// A folder for a machine that desk creates itself.
class DeskMadeMachine {
  public:
    DeskMadeMachine() {
        std::string pattern = (fs::temp_directory_path() / "kestrand-host-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        setenv("KESTRAND_MACHINE", (folder_ / "machine").c_str(), 1);
        layer::ForgetCurrentMachine();
    }
    ~DeskMadeMachine() {
        unsetenv("KESTRAND_MACHINE");
        layer::ForgetCurrentMachine();
        fs::remove_all(folder_);
    }

  private:
    fs::path folder_;
};

int CountLines(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

TEST(ReaderHost, TheRemotesButtonBecomesAPageUp) {
    DeskMadeMachine machine;
    ASSERT_EQ(RunDesk({"machine", "create", "--serial", "pty"}).exitCode, 0);
    RunningProgram host("reader_host", {});
    ASSERT_TRUE(host.Started());
    ASSERT_EQ(host.ReadLine(), "started");

    auto up = RunDesk({"remote", "up"});
    EXPECT_EQ(up.exitCode, 0) << up.err;
    std::string keys;
    EXPECT_TRUE(WaitFor([&] {
        keys = RunDesk({"keys"}).out;
        return CountLines(keys, "PageUp") == 2;
    })) << keys;
    EXPECT_NE(keys.find("down"), std::string::npos);
    EXPECT_NE(keys.find("up"), std::string::npos);

    ASSERT_TRUE(host.WriteLine("stop"));
    auto stopped = host.ReadLine();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->rfind("stopped ", 0), 0u);
    EXPECT_EQ(host.Wait(), 0);
    // With the port closed, the remote's bytes are dropped and said so.
    auto late = RunDesk({"remote", "down"});
    EXPECT_EQ(late.exitCode, 0);
    EXPECT_FALSE(late.err.empty());
}

}  // namespace
