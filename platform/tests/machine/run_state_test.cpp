// Tests of platform/machine/run_state.h.
#include "platform/machine/run_state.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_machine.h"

namespace {

using testing_support::TempMachine;

// The parent publishes id "1"; the forked child calls ForgetCurrentMachine and publishes id "2"
// under its own pid, then exits. Once that pid is gone, ListRecords leaves the child's record out,
// so only the parent's "mine" record remains.
TEST(RunState, RecordsOfGoneOwnersAreStale) {
    TempMachine machine;
    ASSERT_TRUE(layer::PublishRunRecord("thing", "1", {{"note", "mine"}}).ok());
    pid_t pid = fork();
    if (pid == 0) {
        layer::ForgetCurrentMachine();
        layer::PublishRunRecord("thing", "2", {{"note", "child"}}).Ignore();
        _exit(0);
    }
    // Listing waits for the child to exit, so its record exists and its owner is already gone.
    waitpid(pid, nullptr, 0);
    auto records = layer::ListRecords(machine.Folder(), "thing");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fields.at("note"), "mine");
    EXPECT_EQ(records[0].pid, getpid());
    // With record "1" removed, a listing with an empty kind yields nothing.
    layer::RemoveRecord("thing", "1");
    EXPECT_TRUE(layer::ListRecords(machine.Folder(), "").empty());
}

// Tests run as root, so a mode does not stop a write: a plain file where the
// run folder must be does.
TEST(RunState, PublishFailsWhereTheRunFolderIsAFile) {
    TempMachine machine;
    // Tests run as root, so a mode would not block the write. Replacing the run folder with a
    // plain file does make publishing fail.
    const std::filesystem::path run = layer::Machine::At(machine.Folder()).RunFolder();
    std::filesystem::remove_all(run);
    std::ofstream(run) << "not a folder\n";
    layer::Status s = layer::PublishRunRecord("thing", "1", {{"note", "mine"}});
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.code(), 0u);
    // The failure carries a nonzero code and names the path.
    EXPECT_NE(s.text().find(run.string()), std::string::npos) << s.text();
    EXPECT_TRUE(layer::ListRecords(machine.Folder(), "").empty());
}

}  // namespace
