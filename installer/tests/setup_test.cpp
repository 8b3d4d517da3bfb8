// setup.exe as a user runs it, from the distribution folder, in a temporary
// machine: what it installs, registers and starts, in silent and in
// interactive mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/autostart_entries.h"
#include "platform/machine/dialog_record.h"
#include "platform/machine/machine.h"
#include "platform/machine/window_pictures.h"
#include "platform/win32.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_config_home.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BinPath;
using testing_support::DeskRegValue;
using testing_support::LastOpenedBox;
using testing_support::ReadHost;
using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::RunResult;
using testing_support::RunTool;
using testing_support::TempMachine;
using testing_support::WaitFor;
using testing_support::WriteHost;

constexpr char kController[] = "Kestrand Control";
constexpr char kUninstallKey[] =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrand";
constexpr char kRunKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

fs::path DiskFolder() {
    return fs::path(KESTRAND_DISK1_DIR);
}

bool ControllerRunning() {
    return FindWindowA(kController, kController) != nullptr;
}

// Closes the controller the install started, and waits until it has gone.
void CloseController() {
    HWND window = FindWindowA(kController, kController);
    if (!window)
        return;
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitFor([] { return !ControllerRunning(); }, std::chrono::seconds(20)));
}

class Setup : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(DiskFolder() / "setup.exe")) << DiskFolder();
        installed_ = machine_.C("Program Files/Pemvo/Kestrand");
    }
    void TearDown() override { CloseController(); }

    TempMachine machine_;
    fs::path installed_;
};

TEST_F(Setup, SilentInstallCopiesRegistersAndStartsTheController) {
    RunResult r = RunTool((DiskFolder() / "setup.exe").string(), {"/s"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(DiskFolder())) {
        std::string name = entry.path().filename().string();
        names.push_back(name);
        EXPECT_EQ(ReadHost(installed_ / name), ReadHost(entry.path())) << name;
    }
    size_t installedCount = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(installed_))
        ++installedCount;
    EXPECT_EQ(installedCount, names.size());

    EXPECT_EQ(DeskRegValue(kUninstallKey, "DisplayName"), "Kestrand 1.0.0.1");
    EXPECT_EQ(DeskRegValue(kUninstallKey, "UninstallString"),
              "\"C:\\Program Files\\Pemvo\\Kestrand\\remove.exe\"");
    EXPECT_EQ(DeskRegValue(kUninstallKey, "QuietUninstallString"),
              "\"C:\\Program Files\\Pemvo\\Kestrand\\remove.exe\" -s");
    EXPECT_EQ(DeskRegValue(kRunKey, "Kestrand"),
              "\"C:\\Program Files\\Pemvo\\Kestrand\\kestrand.exe\"");
    EXPECT_TRUE(WaitFor(ControllerRunning, std::chrono::seconds(20)));
    // No window of the installer was shown.
    EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr);

    // A reboot-like stop, then log-on starts it again from the Run value.
    CloseController();
    RunResult logon = RunDesk({"logon"});
    EXPECT_EQ(logon.exitCode, 0) << logon.err;
    EXPECT_TRUE(WaitFor(ControllerRunning, std::chrono::seconds(20)));
}

TEST_F(Setup, WithAutostartXdgTheRunValueBecomesALogOnEntryUntilRemoval) {
    testing_support::TempConfigHome config;
    // Set up from desk, which the machine records for its entries.
    ASSERT_EQ(RunDesk({"machine", "set", "autostart", "xdg"}).exitCode, 0);
    const fs::path entry = config.Autostart() / "kestrand-Kestrand.desktop";
    EXPECT_FALSE(fs::exists(entry));

    RunResult r = RunTool((DiskFolder() / "setup.exe").string(), {"/s"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(fs::exists(entry));
    const std::string exec =
        "env " + *layer::ExecArgument("KESTRAND_MACHINE=" + machine_.Folder().string()) + " " +
        *layer::ExecArgument(fs::canonical(BinPath("desk")).string()) + " logon --value Kestrand";
    EXPECT_NE(ReadHost(entry).find("\nExec=" + exec + "\n"), std::string::npos) << ReadHost(entry);

    // Logging on runs that line: the controller starts again.
    EXPECT_TRUE(WaitFor(ControllerRunning, std::chrono::seconds(20)));
    CloseController();
    RunResult logon = RunTool("/bin/sh", {"-c", exec});
    EXPECT_EQ(logon.exitCode, 0) << logon.err;
    EXPECT_TRUE(WaitFor(ControllerRunning, std::chrono::seconds(20)));

    RunResult removed = RunTool((installed_ / "remove.exe").string(), {"-s"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(fs::exists(config.Autostart()));
}

TEST_F(Setup, ARunningControllerIsClosedFirst) {
    // An older controller, started from an earlier install.
    ASSERT_EQ(RunTool((DiskFolder() / "setup.exe").string(), {"/s"}).exitCode, 0);
    ASSERT_TRUE(WaitFor(ControllerRunning, std::chrono::seconds(20)));
    HWND older = FindWindowA(kController, kController);
    RunResult r = RunTool((DiskFolder() / "setup.exe").string(), {"-S"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The older one got WM_CLOSE and went; the install started a new one.
    EXPECT_TRUE(WaitFor(
        [&] {
            HWND now = FindWindowA(kController, kController);
            return now && now != older;
        },
        std::chrono::seconds(20)));
    int closes = 0;
    for (const auto& e : layer::ReadJournal(machine_.Paths().JournalFile())) {
        if (e.kind == "window" && e.fields.size() >= 2 && e.fields[0] == "destroy")
            ++closes;
    }
    EXPECT_EQ(closes, 1);
}

TEST_F(Setup, AFolderThatCannotBeCreatedIsReportedAndNothingIsInstalled) {
    WriteHost(machine_.C("Program Files/Pemvo"), "a file where a folder must be");
    RunResult r = RunTool((DiskFolder() / "setup.exe").string(), {"/s"});
    EXPECT_NE(r.exitCode, 0);
    std::vector<std::string> box = LastOpenedBox(machine_);
    ASSERT_EQ(box.size(), 4u);
    EXPECT_EQ(box[1], "Kestrand");
    EXPECT_EQ(box[2].rfind("C:\\Program Files\\Pemvo\\Kestrand\n\n", 0), 0u) << box[2];
    EXPECT_GT(box[2].size(), std::string("C:\\Program Files\\Pemvo\\Kestrand\n\n").size());
    EXPECT_EQ(DeskRegValue(kUninstallKey, "DisplayName"), "<missing>");
    EXPECT_EQ(DeskRegValue(kRunKey, "Kestrand"), "<missing>");
    EXPECT_FALSE(ControllerRunning());
}

// Cuts a file to half its length in place, as a disk fault might.
void Truncate(const fs::path& file) {
    std::string text = ReadHost(file);
    WriteHost(file, text.substr(0, text.size() / 2));
}

// A damaged registry store: with a good previous generation the install
// loads that, says so and registers; with both generations damaged it says
// that registration failed and exits 1, having copied and started nothing
// (without the registry it has no program-files folder either).
TEST_F(Setup, ADamagedRegistryHealsOrTheInstallSaysRegistrationFailed) {
    for (bool previousDamaged : {false, true}) {
        SCOPED_TRACE(previousDamaged ? "both damaged" : "the store damaged");
        TempMachine machine;
        const fs::path installed = machine.C("Program Files/Pemvo/Kestrand");
        // One change, so that the fresh store is kept as the previous one.
        ASSERT_EQ(RunDesk({"reg", "set", "HKLM\\Software\\Other", "v", "1"}).exitCode, 0);
        Truncate(machine.Paths().RegistryFile());
        if (previousDamaged)
            Truncate(machine.Paths().RegistryPreviousFile());

        RunResult r = RunTool((DiskFolder() / "setup.exe").string(), {"/s"});
        EXPECT_EQ(fs::exists(installed / "kestrand.exe"), !previousDamaged);
        if (!previousDamaged) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.err.find("previous generation"), std::string::npos) << r.err;
            EXPECT_EQ(DeskRegValue(kUninstallKey, "DisplayName"), "Kestrand 1.0.0.1");
            EXPECT_TRUE(WaitFor(ControllerRunning, std::chrono::seconds(20)));
            CloseController();
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << r.err;
        std::vector<std::string> box = LastOpenedBox(machine);
        ASSERT_EQ(box.size(), 4u);
        EXPECT_EQ(box[1], "Kestrand");
        EXPECT_EQ(box[2].rfind("Registration failed", 0), 0u) << box[2];
        EXPECT_NE(r.err.find("Registration failed"), std::string::npos) << r.err;
        EXPECT_EQ(RunDesk({"machine", "check"}).exitCode, 1);
        EXPECT_FALSE(ControllerRunning());
    }
}

TEST_F(Setup, TheProjectFileMayLieOnlyOnTheDisk) {
    // setup.exe in C:\Setup\a\b, its project file only in C:\Setup\disk1.
    fs::path here = machine_.C("Setup/a/b");
    fs::create_directories(here);
    fs::copy_file(DiskFolder() / "setup.exe", here / "setup.exe");
    WriteHost(machine_.C("Setup/disk1/proj.txt"), "[Proj]\r\nName=Kestrand\r\nDest=Elsewhere\r\n");
    RunResult r = RunTool((here / "setup.exe").string(), {"/s"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(machine_.C("Program Files/Elsewhere/setup.exe")));
    EXPECT_EQ(DeskRegValue(kUninstallKey, "DisplayName"), "Kestrand ");
}

// setup.exe without a switch: its dialog, driven through desk as a person
// would click it.
class InteractiveSetup : public Setup {
  protected:
    // Starts setup.exe and waits for its dialog.
    std::unique_ptr<RunningProgram> StartSetup() {
        auto setup = std::make_unique<RunningProgram>((DiskFolder() / "setup.exe").string(),
                                                      std::vector<std::string>{});
        EXPECT_TRUE(setup->Started());
        // Until its dialog is shown, initialised, a press could find no
        // dialog or buttons not yet named in the machine's language.
        EXPECT_TRUE(WaitFor(
            [] {
                for (const auto& d : layer::ListDialogRecords(layer::CurrentMachine().Folder())) {
                    if (d.title == kTitle && d.visible)
                        return true;
                }
                return false;
            },
            std::chrono::seconds(20)));
        return setup;
    }
    // Presses a button or key of the dialog through desk. The dialog's record
    // is published before it settles (its controls, its visibility), and a
    // press that reads it meanwhile finds no such button; a failed press
    // changes nothing, so it is tried again until the deadline.
    static bool Press(const std::string& what) {
        return WaitFor(
            [&] {
                return RunDesk({"press", kTitle, what}).exitCode == 0;
            },
            std::chrono::seconds(20));
    }
    static constexpr char kTitle[] = "Kestrand 1.0.0.1";
};

TEST_F(InteractiveSetup, YesInstallsAndNoInstallsNothing) {
    {
        auto setup = StartSetup();
        RunResult dialog = RunDesk({"dialog", kTitle});
        EXPECT_NE(dialog.out.find("Do you want to install Kestrand"), std::string::npos)
            << dialog.out;
        EXPECT_TRUE(Press("No"));
        EXPECT_EQ(setup->Wait(), 0);
        EXPECT_FALSE(fs::exists(installed_));
        EXPECT_EQ(DeskRegValue(kRunKey, "Kestrand"), "<missing>");
    }
    {
        auto setup = StartSetup();
        EXPECT_TRUE(Press("Yes"));
        EXPECT_EQ(setup->Wait(std::chrono::seconds(30)), 0);
        EXPECT_TRUE(fs::exists(installed_ / "kestrand.exe"));
        EXPECT_EQ(DeskRegValue(kRunKey, "Kestrand"),
                  "\"C:\\Program Files\\Pemvo\\Kestrand\\kestrand.exe\"");
        EXPECT_TRUE(WaitFor(ControllerRunning, std::chrono::seconds(20)));
    }
}

TEST_F(InteractiveSetup, HelpOpensTheReadmeOfTheSystemsLanguage) {
    const struct {
        uint16_t lang;
        const char* button;
        const char* readme;
    } cases[] = {{0x0409, "Help", "readme_US.txt"}, {0x0407, "Hilfe", "readme_GR.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readme);
        TempMachine machine(testing_support::FamilyNt(c.lang));
        auto setup = StartSetup();
        EXPECT_TRUE(Press(c.button));
        std::vector<std::string> opened;
        ASSERT_TRUE(WaitFor(
            [&] {
                for (const auto& e : layer::ReadJournal(machine.Paths().JournalFile())) {
                    if (e.kind == "viewer" && !e.fields.empty())
                        opened = e.fields;
                }
                return !opened.empty();
            },
            std::chrono::seconds(20)));
        EXPECT_EQ(opened[0], c.readme);
        // The dialog stays until it is answered.
        EXPECT_NE(FindWindowA("#32770", kTitle), nullptr);
        EXPECT_EQ(RunDesk({"press", kTitle, "{esc}"}).exitCode, 0);
        EXPECT_EQ(setup->Wait(), 0);
        EXPECT_FALSE(fs::exists(machine.C("Program Files/Pemvo/Kestrand")));
    }
}

TEST_F(InteractiveSetup, HelpOnAJapaneseMachineHandsTheViewerUtf8Text) {
    TempMachine machine(testing_support::FamilyNt(0x0411));
    // A viewer that keeps what it was handed.
    const fs::path seen = machine.Folder() / "seen.txt";
    const fs::path viewer = machine.Folder() / "viewer.sh";
    WriteHost(viewer, "#!/bin/sh\ncp \"$1\" \"" + seen.string() + ".part\" && mv \"" +
                          seen.string() + ".part\" \"" + seen.string() + "\"\n");
    fs::permissions(viewer, fs::perms::owner_all);
    ASSERT_EQ(RunDesk({"machine", "set", "viewer", viewer.string()}).exitCode, 0);
    auto setup = StartSetup();
    EXPECT_TRUE(Press("\xE3\x83\x98\xE3\x83\xAB\xE3\x83\x97"));  // "Help" in Japanese
    ASSERT_TRUE(WaitFor([&] { return fs::exists(seen); }, std::chrono::seconds(20)));
    const std::string text = ReadHost(seen);
    EXPECT_NE(text.find("Kestrand \xE3\x82\x92\xE4\xBD\xBF\xE3\x81\x86\xE3\x81\xA8"),
              std::string::npos)
        << text.substr(0, 200);  // "Kestrand を使うと", its first sentence
    // Valid UTF-8 throughout: it comes back unchanged through UTF-16.
    EXPECT_EQ(layer::WideToUtf8(layer::Utf8ToWide(text)), text);
    EXPECT_EQ(RunDesk({"press", kTitle, "{esc}"}).exitCode, 0);
    EXPECT_EQ(setup->Wait(), 0);
}

// The bar's edge on a row above the digits: the first white pixel right of
// the frame, or the whole width when there is none.
int BarEdge(const layer::Picture& p) {
    constexpr int kLeft = 17, kRow = 17 + 2, kWidth = 384;
    for (int x = 1; x < kWidth - 1; ++x) {
        if (p.At(kLeft + x, kRow) == RGB(255, 255, 255))
            return x;
    }
    return kWidth;
}

TEST_F(InteractiveSetup, TheProgressWindowShowsEveryFileFromNoneToAll) {
    ASSERT_EQ(RunDesk({"machine", "set", "save_pictures", "on"}).exitCode, 0);
    auto setup = StartSetup();
    EXPECT_EQ(RunDesk({"press", kTitle, "{enter}"}).exitCode, 0);
    EXPECT_EQ(setup->Wait(std::chrono::seconds(30)), 0);

    // The progress window's pictures (its client area is 412 x 60), each
    // repaint once however many times it was saved.
    std::vector<int> edges;
    for (const auto& p : layer::SavedPictures(machine_.Folder())) {
        if (p.width != 412 || p.height != 60)
            continue;
        int edge = BarEdge(p);
        if (edges.empty() || edges.back() != edge)
            edges.push_back(edge);
    }
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(DiskFolder()))
        ++files;
    std::vector<int> expected{1};  // 0 %: white from the first pixel inside the frame
    for (int done = 1; done <= files; ++done)
        expected.push_back(std::max(((100 * done) / files) * 384 / 100, 1));
    EXPECT_EQ(edges, expected);
}

}  // namespace
