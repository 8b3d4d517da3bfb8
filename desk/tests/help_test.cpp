// desk --version, desk help and desk help COMMAND.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_machine.h"

namespace {

using testing_support::RunDesk;
using testing_support::RunResult;

TEST(DeskHelp, VersionHelpAndOneCommandsUsage) {
    RunResult version = RunDesk({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // desk (Kestrand) 1.2.3
    const std::string prefix = "desk (Kestrand) ";
    // rfind(prefix, 0) == 0 tests that the output starts with the prefix.
    ASSERT_EQ(version.out.rfind(prefix, 0), 0u) << version.out;
    const std::string number = version.out.substr(prefix.size());
    // The rest must be digits and dots ending in exactly one newline: find_first_not_of must land
    // on that newline as the last character, and any other character fails.
    EXPECT_TRUE(number.size() > 1 && number.back() == '\n' &&
                number.find_first_not_of("0123456789.") == number.size() - 1)
        << version.out;

    RunResult all = RunDesk({"help"});
    EXPECT_EQ(all.exitCode, 0);
    // Spot-checks usage lines from several commands in the full help.
    for (const char* line : {"  desk machine create --host\n", "  desk help [COMMAND]\n",
                             "  desk --version\n", "  desk journal [--follow] [KIND]\n"})
        EXPECT_NE(all.out.find(line), std::string::npos) << line;

    RunResult one = RunDesk({"help", "machine"});
    EXPECT_EQ(one.exitCode, 0);
    // Help for one command starts with "usage:" and that command's lines, and leaves out other
    // commands such as journal.
    EXPECT_EQ(one.out.rfind("usage:\n  desk machine create", 0), 0u) << one.out;
    EXPECT_EQ(one.out.find("desk journal"), std::string::npos) << one.out;
}

TEST(DeskHelp, AnUnknownCommandOrTooManyWords) {
    RunResult unknown = RunDesk({"help", "fly"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find("no command 'fly'"), std::string::npos) << unknown.err;
    // Too many words is a usage error with exit 2, unlike an unknown command's exit 1.
    EXPECT_EQ(RunDesk({"help", "machine", "create"}).exitCode, 2);
}

}  // namespace
