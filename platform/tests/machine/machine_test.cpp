// Tests of platform/machine/machine.h.
#include "platform/machine/machine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_machine.h"

namespace {

using testing_support::RunDesk;
using testing_support::TempMachine;

// Checks the machine named by the machine environment variable. A folder that does not exist yet
// is created with defaults, including a c drive folder and z mapped to the root, once the current
// machine is asked for. The desk tool's machine create, show and set commands then work on such a
// folder. ForgetCurrentMachine follows each change of the variable in this process, and each test
// points the variable back at its TempMachine before ending.
TEST(Machine, MissingFolderIsCreatedWithDefaults) {
    TempMachine outer;
    auto folder = outer.Folder() / "fresh";
    setenv("KESTRAND_MACHINE", folder.c_str(), 1);
    layer::ForgetCurrentMachine();
    const layer::Machine& m = layer::CurrentMachine();
    EXPECT_EQ(m.Folder(), folder);
    EXPECT_FALSE(m.settings().Is9x());
    EXPECT_EQ(m.settings().programFiles, "C:\\Program Files");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "c"));
    EXPECT_EQ(m.DriveRoot('z'), "/");
    setenv("KESTRAND_MACHINE", outer.Folder().c_str(), 1);
    layer::ForgetCurrentMachine();
}

TEST(Desk, MachineCreateShowSet) {
    TempMachine outer;
    auto folder = outer.Folder() / "m";
    setenv("KESTRAND_MACHINE", folder.c_str(), 1);
    auto created = RunDesk({"machine", "create", "--family", "9x", "--lang", "0411"});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    // Creating over an existing machine exits with 1, while a bad family value and an unknown
    // command exit with 2 (536, 537).
    auto again = RunDesk({"machine", "create"});
    EXPECT_EQ(again.exitCode, 1);
    auto shown = RunDesk({"machine", "show"});
    ASSERT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.out.find("family\t9x\n"), std::string::npos) << shown.out;
    // Family 9x with lang 0411 shows oem_cp 932; after setting lang 0407 the same line shows 850,
    // so oem_cp follows lang.
    EXPECT_NE(shown.out.find("oem_cp\t932\n"), std::string::npos) << shown.out;
    // The desk that made it, which its autostart entries run.
    const std::string desk = std::filesystem::canonical(testing_support::BinPath("desk")).string();
    EXPECT_NE(shown.out.find("desk\t" + desk + "\n"), std::string::npos) << shown.out;
    ASSERT_EQ(RunDesk({"machine", "set", "lang", "0407"}).exitCode, 0);
    shown = RunDesk({"machine", "show"});
    EXPECT_NE(shown.out.find("oem_cp\t850\n"), std::string::npos) << shown.out;
    EXPECT_EQ(RunDesk({"machine", "set", "family", "95"}).exitCode, 2);
    EXPECT_EQ(RunDesk({"machine", "bogus"}).exitCode, 2);
    setenv("KESTRAND_MACHINE", outer.Folder().c_str(), 1);
}

}  // namespace
