// desk keys: injected keys as a person reads them, and following new ones.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/calls/user/win_input.h"
#include "platform/machine/machine.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::TempMachine;

// Splits the output into lines and each line into tab-separated cells; getline drops a trailing
// empty cell, so "a\t" gives one cell.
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
    // This non-key journal entry sits among the keys and must not be listed.
    layer::Journal("process", {"not a key"});
    keybd_event(VK_NEXT, 0, KEYEVENTF_EXTENDEDKEY, 0);
    keybd_event(VK_NEXT, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
    // 0x0d has no name in the listing and is shown by its code.
    keybd_event(0x0d, 0, 0, 0);

    auto result = RunDesk({"keys"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto rows = Rows(result.out);
    // One header row plus the five key events.
    ASSERT_EQ(rows.size(), 6u) << result.out;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"# time", "key", "state"}));
    const std::vector<std::vector<std::string>> keys = {
        {"PageUp", "down"}, {"PageUp", "up"},    {"PageDown", "down"},
        {"PageDown", "up"}, {"VK 0x0d", "down"},
    };
    std::vector<std::string> times;
    // Each row's time must be the wallTime of the matching key entry, in journal order.
    for (const auto& e : layer::ReadJournal(machine.Paths().JournalFile()))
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
    // A repeated --follow is a usage error.
    EXPECT_EQ(RunDesk({"keys", "--follow", "--follow"}).exitCode, 2);
    // TempMachine puts the variable back.
    setenv("KESTRAND_MACHINE", (machine.Folder() / "none").c_str(), 1);
    auto result = RunDesk({"keys"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("no machine"), std::string::npos) << result.err;
}

TEST(DeskKeys, FollowSeesAKeyInjectedAfterItStarted) {
    TempMachine machine;
    keybd_event(VK_PRIOR, 0, 0, 0);
    RunningProgram desk("desk", {"keys", "--follow"});
    ASSERT_TRUE(desk.Started());
    EXPECT_EQ(desk.ReadLine(), "# time\tkey\tstate");
    auto before = desk.ReadLine();
    ASSERT_TRUE(before);
    // The key injected before desk started comes in the first part of the listing.
    EXPECT_TRUE(before->ends_with("\tPageUp\tdown")) << *before;

    // desk is now waiting for more.
    keybd_event(VK_NEXT, 0, 0, 0);
    keybd_event(VK_NEXT, 0, KEYEVENTF_KEYUP, 0);
    // Keys injected after the first lines must arrive, in order, on the same still-running
    // listing.
    for (const char* expected : {"\tPageDown\tdown", "\tPageDown\tup"}) {
        auto line = desk.ReadLine();
        ASSERT_TRUE(line) << "no line ending in " << expected;
        EXPECT_TRUE(line->ends_with(expected)) << *line;
    }
}

}  // namespace
