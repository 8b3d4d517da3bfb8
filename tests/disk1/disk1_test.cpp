// The distribution folder the build makes: the programs and the data files,
// each the same as the build's own, and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;

using testing_support::ReadHost;

TEST(Disk1, HoldsTheProgramsAndTheDataFilesAndNothingElse) {
    const fs::path disk1 = KESTRAND_DISK1_DIR;
    std::set<std::string> expected = {"kestrand.exe", "remove.exe", "setup.exe"};
    for (const auto& entry : fs::directory_iterator(KESTRAND_SOURCE_DIR "/package"))
        expected.insert(entry.path().filename().string());
    // Checks that the package folder really holds these data files, so an empty or wrong folder
    // cannot make the comparison pass trivially.
    for (const char* name :
         {"proj.txt", "str_US.txt", "readme_US.txt", "Kestrand.sys", "Kestrand.vxd"})
        EXPECT_EQ(expected.count(name), 1u) << name;

    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(disk1)) {
        found.insert(entry.path().filename().string());
        // Subfolders and other non-regular entries are rejected.
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    }
    EXPECT_EQ(found, expected);

    for (const std::string& name : expected) {
        // Programs are compared byte for byte with the built binaries, and every other file with
        // its package source.
        fs::path source = name.ends_with(".exe") ? fs::path(testing_support::BinPath(name))
                                                 : fs::path(KESTRAND_SOURCE_DIR "/package") / name;
        EXPECT_EQ(ReadHost(disk1 / name), ReadHost(source)) << name;
    }
    // The programs stay runnable.
    for (const char* program : {"kestrand.exe", "remove.exe", "setup.exe"})
        EXPECT_NE(fs::status(disk1 / program).permissions() & fs::perms::owner_exec,
                  fs::perms::none)
            << program;
}

}  // namespace
