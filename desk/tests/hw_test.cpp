// desk hw: the simulated driver's state, set and shown from outside.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/driver_state.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::RunDesk;
using testing_support::TempMachine;

TEST(DeskHw, SetsAndShowsTheDriverState) {
    TempMachine machine;
    auto shown = RunDesk({"hw"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // A fresh machine shows an empty model, block and fail off, and the service stopped.
    EXPECT_EQ(shown.out, "model\t\nblock\toff\nfail\toff\nservice\tKESTRAND\tstopped\n");

    // The model's trailing spaces are kept exactly as given, as the listing below shows.
    EXPECT_EQ(RunDesk({"hw", "model", "Pellamorra QX417     "}).exitCode, 0);
    EXPECT_EQ(RunDesk({"hw", "block", "on"}).exitCode, 0);
    EXPECT_EQ(RunDesk({"hw", "fail", "on"}).exitCode, 0);
    shown = RunDesk({"hw"});
    EXPECT_EQ(shown.out,
              "model\tPellamorra QX417     \nblock\ton\nfail\ton\nservice\tKESTRAND\tstopped\n");
    EXPECT_EQ(RunDesk({"hw", "fail", "off"}).exitCode, 0);
    EXPECT_EQ(RunDesk({"hw", "model", ""}).exitCode, 0);
    // The state is read from the machine folder directly, so the check covers what was stored and
    // not only what desk prints; the empty model set above cleared it.
    layer::Result<layer::DriverState> read = layer::ReadDriverState(machine.Folder());
    ASSERT_TRUE(read) << read.status().text();
    const layer::DriverState& state = *read;
    EXPECT_EQ(state.model, "");
    EXPECT_TRUE(state.block);
    EXPECT_FALSE(state.fail);
}

TEST(DeskHw, WrongUsageExits2) {
    TempMachine machine;
    // Refused in turn: a missing value, a value other than on or off (case matters, so "ON"
    // fails), an unknown setting, an extra word, a 64-character model and a tab in the model.
    const std::vector<std::vector<std::string>> bad = {
        {"hw", "block"},         {"hw", "block", "yes"},    {"hw", "fail", "ON"},
        {"hw", "speed", "1"},    {"hw", "model", "a", "b"}, {"hw", "model", std::string(64, 'x')},
        {"hw", "model", "a\tb"},
    };
    for (const auto& args : bad) {
        // Each case is traced by its last word so a failure shows which one.
        SCOPED_TRACE(args.back());
        EXPECT_EQ(RunDesk(args).exitCode, 2);
    }
    // The refused commands must leave the stored state unchanged.
    layer::Result<layer::DriverState> read = layer::ReadDriverState(machine.Folder());
    ASSERT_TRUE(read) << read.status().text();
    const layer::DriverState& state = *read;
    EXPECT_EQ(state.model, "");
    EXPECT_FALSE(state.block);
}

}  // namespace
