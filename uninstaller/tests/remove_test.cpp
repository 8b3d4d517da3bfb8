// remove.exe end to end: real processes on temporary machines with the
// product installed by hand, as the installer leaves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BinPath;
using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::RunResult;
using testing_support::RunTool;
using testing_support::TempMachine;
using testing_support::WaitFor;

// The registry values InstallByHand writes always name kFolder, even when it installs under
// another `relative` folder.
const char kUninstallKey[] =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrand";
const char kUninstallParent[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char kRunKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kFolder[] = "C:\\Program Files\\Pemvo\\Kestrand";

// "auto" answers boxes by itself, with No for the question as TheQuestionDecides checks. "wait"
// holds each box until the test answers it through "msgbox answer".
layer::Settings Machine(bool is9x, const std::string& msgbox = "auto") {
    layer::Settings settings = is9x ? testing_support::Family9x() : testing_support::FamilyNt();
    settings.msgbox = msgbox;
    return settings;
}

// The product's files in its program folder and the registry values the
// installer writes, with the controller's "Enable" and another program's Run
// value beside them.
fs::path InstallByHand(const TempMachine& machine, const std::string& relative = "") {
    fs::path folder = machine.C(relative.empty() ? "Program Files/Pemvo/Kestrand" : relative);
    fs::create_directories(folder);
    // The package files come from the source tree and the two programs from the build, giving the
    // folder the installer would leave.
    for (const auto& entry : fs::directory_iterator(KESTRAND_SOURCE_DIR "/package"))
        fs::copy_file(entry.path(), folder / entry.path().filename());
    fs::copy_file(BinPath("kestrand.exe"), folder / "kestrand.exe");
    fs::copy_file(BinPath("remove.exe"), folder / "remove.exe");
    // The leading quote makes UninstallString `"<kFolder>\remove.exe"`, the quoted form
    // FolderOfCommand reads.
    const std::string quoted = std::string("\"") + kFolder;
    for (const std::vector<std::string>& value : std::vector<std::vector<std::string>>{
             {kUninstallKey, "DisplayName", "Kestrand 1.0.0.1"},
             {kUninstallKey, "UninstallString", quoted + "\\remove.exe\""},
             {kUninstallKey, "QuietUninstallString", quoted + "\\remove.exe\" -s"},
             {kUninstallKey, "Enable", "1"},
             {kRunKey, "Kestrand", quoted + "\\kestrand.exe\""},
             {kRunKey, "Other", "C:\\other\\other.exe"},
         }) {
        std::vector<std::string> args = {"reg", "set"};
        args.insert(args.end(), value.begin(), value.end());
        // EXPECT rather than ASSERT, so a failed write is reported and the remaining values are
        // still written.
        EXPECT_EQ(RunDesk(args).exitCode, 0);
    }
    return folder;
}

RunResult Remove(const fs::path& folder, const std::vector<std::string>& args) {
    // Runs the copy inside `folder`, so that folder is the one remove.exe checks and removes.
    return RunTool((folder / "remove.exe").string(), args);
}

bool HasKey(const char* key) {
    return RunDesk({"reg", "list", key}).exitCode == 0;
}

bool HasRunValue(const char* name) {
    return RunDesk({"reg", "get", kRunKey, name}).exitCode == 0;
}

// Everything the product put there is gone; what is not the product's stays.
void ExpectNothingLeft(const TempMachine& machine) {
    // Besides checking what must go, this checks that the parent folder, the parent Uninstall key
    // and the other program's Run value survive.
    EXPECT_FALSE(fs::exists(machine.C("Program Files/Pemvo/Kestrand")));
    EXPECT_TRUE(fs::exists(machine.C("Program Files/Pemvo")));
    EXPECT_FALSE(HasKey(kUninstallKey));
    EXPECT_TRUE(HasKey(kUninstallParent));
    EXPECT_FALSE(HasRunValue("Kestrand"));
    EXPECT_TRUE(HasRunValue("Other"));
}

void ExpectAllThere(const fs::path& folder) {
    EXPECT_TRUE(fs::exists(folder / "kestrand.exe"));
    EXPECT_TRUE(fs::exists(folder / "remove.exe"));
    EXPECT_TRUE(fs::exists(folder / "proj.txt"));
    // "Enable" still being "1" shows the Uninstall key is there with its values.
    EXPECT_EQ(RunDesk({"reg", "get", kUninstallKey, "Enable"}).out, "1\n");
    EXPECT_TRUE(HasRunValue("Kestrand"));
}

std::vector<layer::JournalEntry> Boxes(const TempMachine& machine) {
    return testing_support::JournalEntries(machine, "msgbox");
}

TEST(Remove, SilentRemovalLeavesNothingOfTheProduct) {
    // The 9x and NT families take different call paths in removal.cpp, so both run. Silent mode
    // must open no box and print nothing.
    for (bool is9x : {false, true}) {
        SCOPED_TRACE(is9x ? "9x" : "nt");
        TempMachine machine(Machine(is9x));
        fs::path folder = InstallByHand(machine);
        RunResult removed = Remove(folder, {"-s"});
        EXPECT_EQ(removed.exitCode, 0) << removed.err;
        EXPECT_EQ(removed.err, "");
        ExpectNothingLeft(machine);
        EXPECT_TRUE(Boxes(machine).empty());
    }
}

TEST(Remove, ARunningControllerIsClosedFirst) {
    TempMachine machine;
    fs::path folder = InstallByHand(machine);
    RunningProgram controller((folder / "kestrand.exe").string(), {});
    // The controller's window must exist before removal starts; otherwise CloseRunningController
    // would find nothing to close. "/S" also covers the slash and uppercase form of the switch.
    ASSERT_TRUE(WaitFor(
        [] { return RunDesk({"windows"}).out.find("Kestrand Control") != std::string::npos; }));
    RunResult removed = Remove(folder, {"/S"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(controller.Wait(), std::optional<int>(0));
    ExpectNothingLeft(machine);
}

TEST(Remove, TheQuestionDecides) {
    // Answered automatically, the question takes No.
    {
        TempMachine machine;
        fs::path folder = InstallByHand(machine);
        RunResult kept = Remove(folder, {});
        EXPECT_EQ(kept.exitCode, 0) << kept.err;
        ExpectAllThere(folder);
        auto boxes = Boxes(machine);
        // The journal holds two entries for the one question: its opening, with caption and text,
        // and then the automatic answer.
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].fields[0], "open");
        EXPECT_EQ(boxes[0].fields[1], "Kestrand");
        EXPECT_EQ(boxes[0].fields[2], "Do you want to remove Kestrand and all of its files from " +
                                          std::string(kFolder) + "?");
        EXPECT_EQ(boxes[1].fields.back(), "no");
    }
    // Answered by the user.
    for (const std::string answer : {"no", "yes"}) {
        SCOPED_TRACE(answer);
        TempMachine machine(Machine(false, "wait"));
        fs::path folder = InstallByHand(machine);
        RunningProgram remover((folder / "remove.exe").string(), {});
        auto boxOpen = [](const std::string& words) {
            return WaitFor(
                [&] { return RunDesk({"msgbox"}).out.find(words) != std::string::npos; });
        };
        ASSERT_TRUE(boxOpen("Do you want to remove Kestrand"));
        ASSERT_EQ(RunDesk({"msgbox", "answer", answer}).exitCode, 0);
        // After Yes, the closing "has been removed" box must also be answered, or the remover
        // would not exit.
        if (answer == "yes") {
            ASSERT_TRUE(boxOpen("Kestrand has been removed."));
            ASSERT_EQ(RunDesk({"msgbox", "answer", "ok"}).exitCode, 0);
        }
        EXPECT_EQ(remover.Wait(), std::optional<int>(0));
        if (answer == "yes")
            ExpectNothingLeft(machine);
        else
            ExpectAllThere(folder);
    }
}

TEST(Remove, WhatCannotBeRemovedIsSaidAndTheRemovalCanBeRunAgain) {
    struct Case {
        const char* name;
        std::string leftOver;  // the path said
        // `obstruct` causes one failure and `clear` undoes it, so the second run can finish.
        void (*obstruct)(const fs::path& folder);
        void (*clear)(const fs::path& folder);
    } cases[] = {
        {"a read-only file", std::string(kFolder) + "\\readme_US.txt (access denied)",
         [](const fs::path& folder) { fs::permissions(folder / "readme_US.txt", fs::perms(0444)); },
         [](const fs::path& folder) {
             fs::permissions(folder / "readme_US.txt", fs::perms(0644));
         }},
        {"a subfolder with a file in it",
         std::string(kFolder) + "\\notes (a folder that is not empty)",
         [](const fs::path& folder) {
             fs::create_directory(folder / "notes");
             std::ofstream(folder / "notes" / "mine.txt") << "keep me\n";
         },
         [](const fs::path& folder) { fs::remove_all(folder / "notes"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine machine;
        fs::path folder = InstallByHand(machine);
        // An empty subfolder is removed even in a run that fails elsewhere.
        fs::create_directory(folder / "empty");  // an empty subfolder simply goes
        c.obstruct(folder);
        // Silent mode puts the report on standard error, where the path and reason are looked for.
        RunResult removed = Remove(folder, {"-s"});
        EXPECT_EQ(removed.exitCode, 1);
        EXPECT_NE(removed.err.find(c.leftOver), std::string::npos) << removed.err;
        EXPECT_NE(removed.err.find("remove.exe and the entry in the list of programs were kept"),
                  std::string::npos)
            << removed.err;
        // Everything else of the folder went; the uninstaller and its entry stayed.
        EXPECT_FALSE(fs::exists(folder / "kestrand.exe"));
        EXPECT_FALSE(fs::exists(folder / "empty"));
        EXPECT_TRUE(fs::exists(folder / "remove.exe"));
        EXPECT_TRUE(HasKey(kUninstallKey));
        EXPECT_FALSE(HasRunValue("Kestrand"));
        // The subfolder's own file must survive, since only empty subfolders are removed.
        if (fs::exists(folder / "notes")) {
            EXPECT_TRUE(fs::exists(folder / "notes" / "mine.txt"));
        }

        c.clear(folder);
        // A second run from the kept remove.exe, helped by the kept Uninstall key, must now finish
        // the removal completely.
        removed = Remove(folder, {"-s"});
        EXPECT_EQ(removed.exitCode, 0) << removed.err;
        ExpectNothingLeft(machine);
    }
}

TEST(Remove, ACopyOutsideTheInstallFolderRemovesNothing) {
    TempMachine machine;
    fs::path installed = InstallByHand(machine);
    fs::path elsewhere = machine.C("disk1");
    fs::create_directories(elsewhere);
    fs::copy_file(installed / "remove.exe", elsewhere / "remove.exe");
    // proj.txt is copied so the message carries the product's name. C:\disk1 matches neither the
    // registered folder nor program files plus Dest.
    fs::copy_file(installed / "proj.txt", elsewhere / "proj.txt");
    RunResult removed = Remove(elsewhere, {"-s"});
    EXPECT_EQ(removed.exitCode, 1);
    EXPECT_NE(removed.err.find("Kestrand is not installed in C:\\disk1"), std::string::npos)
        << removed.err;
    EXPECT_TRUE(fs::exists(elsewhere / "remove.exe"));
    EXPECT_TRUE(fs::exists(elsewhere / "proj.txt"));
    ExpectAllThere(installed);
}

TEST(Remove, WithoutItsEntryTheDefaultFolderIsStillRecognised) {
    TempMachine machine;
    fs::path folder = InstallByHand(machine);
    // With the Uninstall key deleted, only the program-files-plus-Dest fallback in IsInstallFolder
    // can recognise the folder.
    ASSERT_EQ(RunDesk({"reg", "del", kUninstallKey}).exitCode, 0);
    RunResult removed = Remove(folder, {"-s"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    ExpectNothingLeft(machine);
}

TEST(Remove, AnUnknownOptionRemovesNothing) {
    TempMachine machine;
    fs::path folder = InstallByHand(machine);
    // "-s" comes first, so the usage message goes to standard error, and the unknown option stops
    // everything with code 2.
    RunResult removed = Remove(folder, {"-s", "--all"});
    EXPECT_EQ(removed.exitCode, 2);
    EXPECT_NE(removed.err.find("Unknown option --all"), std::string::npos) << removed.err;
    ExpectAllThere(folder);
}

}  // namespace
