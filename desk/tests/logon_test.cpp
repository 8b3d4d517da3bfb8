// desk logon: every Run value started from the Windows folder, without
// waiting, each start said on one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BinPath;
using testing_support::RunDesk;
using testing_support::TempMachine;
using testing_support::WaitFor;

// The test expects values under HKLM to be started and printed before those under HKCU.
const char kHklmRun[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kHkcuRun[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    // getline does not yield an empty piece after a final separator, so "a\nb\n" gives two parts
    // and the line counts below equal the number of starts.
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

// The fields of one printed line, unescaped as the journal's are.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    // Each field is unescaped so it compares equal to the value as given to reg set.
    for (const std::string& f : Split(line, '\t'))
        fields.push_back(layer::UnescapeField(f));
    return fields;
}

// A program of the machine: the command-line probe, which waits until the
// file named by its until= argument exists.
void InstallProbe(const TempMachine& machine, const std::string& relative) {
    // copy_file needs the parent folder and fails if the target exists, so each path is installed
    // once per machine.
    fs::create_directories(machine.C(relative).parent_path());
    fs::copy_file(BinPath("cmdline_probe"), machine.C(relative));
}

std::vector<layer::JournalEntry> Processes(const TempMachine& machine) {
    std::vector<layer::JournalEntry> found;
    // Only process entries are kept, one per program start, in journal order.
    for (auto& e : layer::ReadJournal(machine.Paths().JournalFile()))
        if (e.kind == "process")
            found.push_back(e);
    return found;
}

bool Running(const std::string& pid) {
    // A pid's /proc folder exists only while the process lives.
    return fs::exists("/proc/" + pid);
}

TEST(DeskLogon, StartsEveryRunValueFromTheWindowsFolderWithoutWaiting) {
    // The same checks run for both families.
    for (bool is9x : {false, true}) {
        SCOPED_TRACE(is9x ? "9x" : "nt");
        TempMachine machine(is9x ? testing_support::Family9x() : testing_support::FamilyNt());
        InstallProbe(machine, "Program Files/Pemvo/Kestrand/kestrand.exe");
        InstallProbe(machine, "tools/helper.exe");
        // The path is quoted because it contains spaces.
        const std::string product = "\"C:\\Program Files\\Pemvo\\Kestrand\\kestrand.exe\"";
        // The helper blocks until C:\stop exists, so it is still running when desk returns.
        const std::string helper = "C:\\tools\\helper.exe until=C:\\stop";
        ASSERT_EQ(RunDesk({"reg", "set", kHklmRun, "Kestrand", product}).exitCode, 0);
        ASSERT_EQ(RunDesk({"reg", "set", kHkcuRun, "Helper", helper}).exitCode, 0);

        // desk returns while the helper still waits for C:\stop.
        auto logon = RunDesk({"logon"});
        ASSERT_EQ(logon.exitCode, 0) << logon.err;
        EXPECT_EQ(logon.err, "");
        auto lines = Split(logon.out, '\n');
        // Two starts give two lines, each with the value's name, its command as stored, and the
        // pid.
        ASSERT_EQ(lines.size(), 2u) << logon.out;
        auto first = Fields(lines[0]);
        auto second = Fields(lines[1]);
        ASSERT_EQ(first.size(), 3u);
        ASSERT_EQ(second.size(), 3u);
        EXPECT_EQ(first[0], "Kestrand");
        EXPECT_EQ(first[1], product);
        EXPECT_EQ(second[0], "Helper");
        EXPECT_EQ(second[1], helper);
        // The helper still running shows that desk did not wait for it.
        EXPECT_TRUE(Running(second[2]));

        auto started = Processes(machine);
        ASSERT_EQ(started.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            // Command line, program, pid, working folder.
            ASSERT_EQ(started[i].fields.size(), 4u);
            // The journal's pid must be the pid printed for the same start.
            EXPECT_EQ(started[i].fields[0], i == 0 ? product : helper);
            EXPECT_EQ(started[i].fields[2], i == 0 ? first[2] : second[2]);
            // Every start uses the Windows folder as its working folder.
            EXPECT_EQ(started[i].fields[3], "C:\\Windows");
        }
        // Creating the stop file lets the helper exit, and waiting up to 30 seconds keeps it from
        // outliving the test.
        std::ofstream(machine.C("stop")) << "";
        EXPECT_TRUE(WaitFor([&] { return !Running(second[2]); }, std::chrono::seconds(30)));
    }
}

TEST(DeskLogon, AValueThatCannotStartIsSaidAndTheRestStillStart) {
    TempMachine machine;
    InstallProbe(machine, "tools/good.exe");
    ASSERT_EQ(RunDesk({"reg", "set", kHklmRun, "Gone", "\"C:\\nowhere\\gone.exe\""}).exitCode, 0);
    ASSERT_EQ(RunDesk({"reg", "set", kHklmRun, "Good", "C:\\tools\\good.exe"}).exitCode, 0);
    auto logon = RunDesk({"logon"});
    // A program that cannot start makes the exit 1, and the error names both the value and its
    // path.
    EXPECT_EQ(logon.exitCode, 1);
    EXPECT_NE(logon.err.find("Run value 'Gone'"), std::string::npos) << logon.err;
    EXPECT_NE(logon.err.find("C:\\nowhere\\gone.exe"), std::string::npos) << logon.err;
    // Only the good value is printed and journaled.
    auto lines = Split(logon.out, '\n');
    ASSERT_EQ(lines.size(), 1u) << logon.out;
    auto fields = Fields(lines[0]);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], "Good");
    EXPECT_EQ(fields[1], "C:\\tools\\good.exe");
    EXPECT_EQ(Processes(machine).size(), 1u);
}

TEST(DeskLogon, OneValueByName) {
    TempMachine machine;
    InstallProbe(machine, "tools/one.exe");
    InstallProbe(machine, "tools/two.exe");
    ASSERT_EQ(RunDesk({"reg", "set", kHklmRun, "One", "C:\\tools\\one.exe"}).exitCode, 0);
    ASSERT_EQ(RunDesk({"reg", "set", kHkcuRun, "Two", "C:\\tools\\two.exe"}).exitCode, 0);
    // Names compare as the registry compares them, without regard to case.
    auto logon = RunDesk({"logon", "--value", "two"});
    ASSERT_EQ(logon.exitCode, 0) << logon.err;
    auto lines = Split(logon.out, '\n');
    ASSERT_EQ(lines.size(), 1u) << logon.out;
    EXPECT_EQ(Fields(lines[0]).at(0), "Two");
    auto started = Processes(machine);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].fields.at(0), "C:\\tools\\two.exe");

    // An unknown name prints nothing on stdout and starts nothing.
    auto unknown = RunDesk({"logon", "--value", "Three"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("no Run value 'Three'"), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.out, "");
    // --value without a name is a usage error.
    EXPECT_EQ(RunDesk({"logon", "--value"}).exitCode, 2);
    // Still one start, from the earlier call.
    EXPECT_EQ(Processes(machine).size(), 1u);
}

TEST(DeskLogon, NothingToStartAndWrongUse) {
    TempMachine machine;
    // With no Run values, logon succeeds and prints nothing.
    auto logon = RunDesk({"logon"});
    EXPECT_EQ(logon.exitCode, 0) << logon.err;
    EXPECT_EQ(logon.out, "");
    EXPECT_EQ(RunDesk({"logon", "now"}).exitCode, 2);
    // Removing the settings file leaves no machine, so the exit is 1.
    fs::remove(machine.Paths().SettingsFile());
    EXPECT_EQ(RunDesk({"logon"}).exitCode, 1);
}

}  // namespace
