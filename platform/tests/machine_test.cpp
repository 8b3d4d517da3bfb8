/*
 * Tests the machine layer: settings applied one at a time and round-tripped through FormatSettings
 * and ParseSettings, language ids mapped to code pages, journal lines escaped and written whole by
 * concurrent processes, a missing machine folder created with defaults, and the desk command's
 * machine create, show and set. In this file ApplySetting and ParseSettings give a value that
 * tests false when they succeed and true when they refuse, which is why good values are asserted
 * false and bad ones true. Tests that repoint KESTRAND_MACHINE call ForgetCurrentMachine so the
 * next CurrentMachine reads the new folder.
 */
#include "platform/machine/machine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_machine.h"

namespace {

using testing_support::RunDesk;
using testing_support::TempMachine;

// Only family, one drive and one other setting are applied. After the round trip, Z still maps to
// "/", and the default language 0x0409 gives OEM code page 437.
TEST(Settings, RoundTripAndDefaults) {
    layer::Settings s;
    ASSERT_FALSE(layer::ApplySetting(&s, "family", "9x"));
    ASSERT_FALSE(layer::ApplySetting(&s, "drive_q", "/tmp"));
    ASSERT_FALSE(layer::ApplySetting(&s, "save_paintings", "on"));
    layer::Settings back;
    ASSERT_FALSE(layer::ParseSettings(layer::FormatSettings(s), &back));
    EXPECT_EQ(back.family, "9x");
    EXPECT_EQ(back.drives.at('Q'), "/tmp");
    EXPECT_EQ(back.drives.at('Z'), "/");
    EXPECT_EQ(back.other.at("save_paintings"), "on");
    EXPECT_EQ(back.oemCp, 437);
    EXPECT_EQ(back.LangId(), 0x0409);
}

// An unknown family, a non-numeric language, a bad desktop value and drive C are each refused. So
// is a settings line without '='.
TEST(Settings, RejectsBadValues) {
    layer::Settings s;
    EXPECT_TRUE(layer::ApplySetting(&s, "family", "95"));
    EXPECT_TRUE(layer::ApplySetting(&s, "lang", "xyz"));
    EXPECT_TRUE(layer::ApplySetting(&s, "desktop", "big"));
    EXPECT_TRUE(layer::ApplySetting(&s, "drive_c", "/"));
    EXPECT_TRUE(layer::ParseSettings("no equals sign\n", &s));
}

// Both Chinese ids, 0x0404 and 0x0c04, give 950 for both pages. German 0x0407 shares ANSI 1252
// with 0x0409 but has OEM 850.
TEST(Settings, LanguageImpliesCodePages) {
    struct Case {
        uint16_t lang;
        int oem, ansi;
    } cases[] = {{0x0409, 437, 1252}, {0x0407, 850, 1252}, {0x0404, 950, 950}, {0x0c04, 950, 950},
                 {0x0804, 936, 936},  {0x0411, 932, 932},  {0x0412, 949, 949}};
    for (const Case& c : cases) {
        auto [oem, ansi] = layer::CodePagesForLanguage(c.lang);
        EXPECT_EQ(oem, c.oem) << std::hex << c.lang;
        EXPECT_EQ(ansi, c.ansi) << std::hex << c.lang;
    }
}

TEST(Journal, LinesRoundTripWithEscapes) {
    TempMachine machine;
    // Field 0 is plain; fields 1 and 2 carry a tab and a newline, which must come back unescaped.
    // Kind, pid and a positive monotonic time are also recorded.
    layer::Journal("key", {"0x21", "tab\there", "line\nbreak"});
    auto entries = layer::ReadJournal(machine.Paths().JournalFile());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, "key");
    EXPECT_EQ(entries[0].pid, getpid());
    ASSERT_EQ(entries[0].fields.size(), 3u);
    EXPECT_EQ(entries[0].fields[1], "tab\there");
    EXPECT_EQ(entries[0].fields[2], "line\nbreak");
    EXPECT_GT(entries[0].monotonicUs, 0u);
}

TEST(Journal, ConcurrentProcessesNeverInterleave) {
    TempMachine machine;
    const int kChildren = 4, kLines = 200;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = fork();
        if (pid == 0) {
            // The child forgets the inherited machine before journaling into it.
            layer::ForgetCurrentMachine();
            for (int i = 0; i < kLines; ++i)
                layer::Journal("window", {std::string(300, static_cast<char>('a' + c))});
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t p : children)
        waitpid(p, nullptr, 0);
    auto entries = layer::ReadJournal(machine.Paths().JournalFile());
    ASSERT_EQ(entries.size(), static_cast<size_t>(kChildren * kLines));
    for (const auto& e : entries) {
        ASSERT_EQ(e.fields.size(), 1u);
        EXPECT_EQ(e.fields[0], std::string(300, e.fields[0][0]));
    }
}

TEST(Machine, MissingFolderIsCreatedWithDefaults) {
    TempMachine outer;
    auto folder = outer.Folder() / "fresh";
    // KESTRAND_MACHINE points at a folder that does not yet exist; CurrentMachine creates it with
    // NT defaults, a "c" folder and Z mapped to "/".
    setenv("KESTRAND_MACHINE", folder.c_str(), 1);
    layer::ForgetCurrentMachine();
    const layer::Machine& m = layer::CurrentMachine();
    EXPECT_EQ(m.Folder(), folder);
    EXPECT_FALSE(m.settings().Is9x());
    EXPECT_EQ(m.settings().programFiles, "C:\\Program Files");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "c"));
    EXPECT_EQ(m.DriveRoot('z'), "/");
    // Points back at the outer folder and forgets again, so later calls do not keep using "fresh".
    setenv("KESTRAND_MACHINE", outer.Folder().c_str(), 1);
    layer::ForgetCurrentMachine();
}

// Exit codes: 0 on success, 1 for creating a machine that already exists, 2 for a refused value or
// unknown subcommand. Language 0411 shows oem_cp 932; after setting 0407 it shows 850.
TEST(Desk, MachineCreateShowSet) {
    TempMachine outer;
    auto folder = outer.Folder() / "m";
    setenv("KESTRAND_MACHINE", folder.c_str(), 1);
    auto created = RunDesk({"machine", "create", "--family", "9x", "--lang", "0411"});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    auto again = RunDesk({"machine", "create"});
    EXPECT_EQ(again.exitCode, 1);
    auto shown = RunDesk({"machine", "show"});
    ASSERT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.out.find("family\t9x\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("oem_cp\t932\n"), std::string::npos) << shown.out;
    ASSERT_EQ(RunDesk({"machine", "set", "lang", "0407"}).exitCode, 0);
    shown = RunDesk({"machine", "show"});
    EXPECT_NE(shown.out.find("oem_cp\t850\n"), std::string::npos) << shown.out;
    EXPECT_EQ(RunDesk({"machine", "set", "family", "95"}).exitCode, 2);
    EXPECT_EQ(RunDesk({"machine", "bogus"}).exitCode, 2);
    setenv("KESTRAND_MACHINE", outer.Folder().c_str(), 1);
}

}  // namespace
