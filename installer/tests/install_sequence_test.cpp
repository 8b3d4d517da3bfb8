// The installer's parts in this process: the silent switch, the percentage,
// the start-up files, the install folder, the copy and the registry values.
#include "installer/install_sequence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "installer/installer_state.h"
#include "installer/progress_window.h"
#include "installer/registration.h"
#include "platform/machine/machine.h"
#include "src3/family.h"
#include "src3/file.h"
#include "src3/product_names.h"
#include "src3/registry.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Family9x;
using testing_support::FamilyNt;
using testing_support::LastOpenedBox;
using testing_support::ReadHost;
using testing_support::TempMachine;
using testing_support::WriteHost;

// Wide results become UTF-8 so gtest can compare them with narrow literals and print them on
// failure.
std::string Utf8(const SStrW& text) {
    return layer::WideToUtf8(text.Text());
}

std::string ReadValue(LPCWSTR key, LPCWSTR value) {
    // Before the read, out holds "<missing>", which no expected value equals, so a value that is
    // not read back still fails the expectation visibly.
    SStrW out(u"<missing>");
    SRegReadString(HKEY_LOCAL_MACHINE, key, value, out);
    return Utf8(out);
}

// The installer's globals as a fresh process has them, its working folder a
// folder of the machine's drive C:.
class InstallerParts : public testing::Test {
  protected:
    // The globals are shared by every test in the process, so each is reset to a fresh process's
    // state; emptying programFilesCache makes the program-files folder be looked up again on this
    // test's machine, and the working folder C:\Setup\disk1 makes "..\..\disk1" mean C:\disk1.
    void SetUp() override {
        SRefreshFamily();
        projIni.Free();
        primaryStrIni.Free();
        defaultStrIni.Free();
        productName.Assign("Kestrand");
        productVersion.Assign("");
        silentMode = true;
        setupLanguage = SLang();
        programFilesCache.Assign(u"");
        source_ = machine_.C("Setup/disk1");
        fs::create_directories(source_);
        ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Setup\\disk1"));
    }
    void TearDown() override { SRefreshFamily(); }

    fs::path InstalledFile(const std::string& name) const {
        // Pemvo\Kestrand is where the default Dest puts files, as the install-folder test shows.
        return machine_.C("Program Files/Pemvo/Kestrand/" + name);
    }

    TempMachine machine_;
    fs::path source_;
};

TEST(SilentSwitch, FoundAsAPlainPieceAfterTheProgramsName) {
    const struct {
        const char16_t* line;
        bool silent;
    } cases[] = {
        {u"setup /s", true},
        {u"setup -S", true},
        {u"\"C:\\Setup Disk\\setup.exe\" /S", true},
        {u"setup /silent", true},
        {u"C:\\my-setup\\setup.exe", true},  // "-s" after the first hyphen
        {u"setup", false},
        {u"\"C:\\a\\setup.exe /s", false},   // a quote never closed
        {u"\"C:\\x-s\\setup.exe\"", false},  // a quoted name is skipped whole
        {u"setup /v", false},
        {u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(layer::WideToUtf8(c.line));
        EXPECT_EQ(IsSilentCommandLine(c.line), c.silent);
    }
}

// The share is truncated, not rounded: 2 of 3 gives 200 / 3 = 66, not 67.
TEST(CopyPercent, IntegerShareKeptWithinTheWhole) {
    const struct {
        int done, count, percent;
    } cases[] = {
        {0, 3, 0},
        {1, 3, 33},
        {2, 3, 66},
        {3, 3, 100},
        {1, 1, 100},
        // Files that appeared between the two passes, or a count of none.
        {4, 3, 100},
        {1, 0, 100},
        {0, 0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.count));
        EXPECT_EQ(CopyPercent(c.done, c.count), c.percent);
    }
}

TEST_F(InstallerParts, InstallFolderFollowsDestWithItsDefault) {
    EXPECT_EQ(Utf8(InstallFolder()), "C:\\Program Files\\Pemvo\\Kestrand");
    WriteHost(source_ / "proj.txt", "[Proj]\r\nDest=Other\\Place\\\r\n");
    // Loading proj.txt alone leaves productName and the other globals as SetUp made them.
    ASSERT_TRUE(projIni.LoadText(u"proj.txt", 2));
    // A Dest ending in a backslash keeps it: the path is appended as written.
    EXPECT_EQ(Utf8(InstallFolder()), "C:\\Program Files\\Other\\Place\\");
}

TEST_F(InstallerParts, TheCopyTakesEveryFileButNoFolderAndReplacesOldOnes) {
    WriteHost(source_ / "a.txt", "alpha");
    WriteHost(source_ / "b.bin", std::string("\0\1\2", 3));
    WriteHost(source_ / "c.exe", "gamma");
    WriteHost(source_ / "sub/inner.txt", "not copied");
    // a.txt already exists in the target and is longer, so equal contents afterwards prove it was
    // overwritten, not kept.
    WriteHost(InstalledFile("a.txt"), "an older, longer text");
    ASSERT_TRUE(CreateInstallFolder());
    CopyInstallFiles(nullptr);
    // Three files give 33, 66 and then exactly 100.
    EXPECT_EQ(progressPercent, 100);
    for (const char* name : {"a.txt", "b.bin", "c.exe"})
        EXPECT_EQ(ReadHost(InstalledFile(name)), ReadHost(source_ / name)) << name;
    EXPECT_FALSE(fs::exists(InstalledFile("sub")));
    EXPECT_FALSE(fs::exists(InstalledFile("inner.txt")));
}

TEST_F(InstallerParts, AFolderThatCannotBeMadeIsShownAndNothingIsCopied) {
    // A plain file named Pemvo stands where a folder of the path must be made, so creating the
    // path fails.
    WriteHost(machine_.C("Program Files/Pemvo"), "a file where a folder must be");
    WriteHost(source_ / "str_US.txt", "[String]\r\nFail=Can not create the folder.\r\n");
    ASSERT_TRUE(primaryStrIni.LoadText(u"str_US.txt", 2));
    EXPECT_FALSE(CreateInstallFolder());
    std::vector<std::string> box = LastOpenedBox(machine_);
    ASSERT_EQ(box.size(), 4u);
    EXPECT_EQ(box[1], "Kestrand");
    // The message is the path, an empty line, then the Fail text from the primary string file.
    EXPECT_EQ(box[2], "C:\\Program Files\\Pemvo\\Kestrand\n\nCan not create the folder.");

    // Inside the copy the same failure is a failed copy of each entry: no
    // exception, the percentage still reaches the whole.
    WriteHost(source_ / "a.txt", "alpha");
    // Reset first, so 100 can only come from this copy pass.
    progressPercent = 0;
    CopyInstallFiles(nullptr);
    EXPECT_EQ(progressPercent, 100);
}

TEST_F(InstallerParts, RegistrationWritesTheFourValuesOnBothFamilies) {
    for (bool nt : {true, false}) {
        SCOPED_TRACE(nt ? "nt" : "9x");
        // Each pass gets its own machine of one family; the family and the program-files cache are
        // refreshed so the installer sees that machine.
        TempMachine machine(nt ? FamilyNt() : Family9x());
        SRefreshFamily();
        programFilesCache.Assign(u"");
        productVersion.Assign("1.0");
        // Its result is not checked; the values read back are.
        RegisterProduct();
        EXPECT_EQ(ReadValue(UNINSTALL_KEY, u"DisplayName"), "Kestrand 1.0");
        EXPECT_EQ(ReadValue(UNINSTALL_KEY, u"UninstallString"),
                  "\"C:\\Program Files\\Pemvo\\Kestrand\\remove.exe\"");
        EXPECT_EQ(ReadValue(UNINSTALL_KEY, u"QuietUninstallString"),
                  "\"C:\\Program Files\\Pemvo\\Kestrand\\remove.exe\" -s");
        // The Run value holds the controller's quoted path, with no switch after it.
        EXPECT_EQ(ReadValue(RUN_KEY, u"Kestrand"),
                  "\"C:\\Program Files\\Pemvo\\Kestrand\\kestrand.exe\"");
        // Without a version the name is followed by one space.
        productVersion.Assign("");
        RegisterProduct();
        // DisplayName is formatted as "%s %s", so an empty version leaves a trailing space.
        EXPECT_EQ(ReadValue(UNINSTALL_KEY, u"DisplayName"), "Kestrand ");
    }
}

TEST_F(InstallerParts, TheReadmeIsThePrimaryThenTheDefaultHereThenOnTheDisk) {
    setupLanguage.primaryCode.Assign(u"GR");
    setupLanguage.defaultCode.Assign(u"US");
    fs::path disk = machine_.C("disk1");  // ..\..\disk1 from C:\Setup\disk1
    const struct {
        const char* what;
        std::vector<fs::path> files;
        const char* chosen;
    } cases[] = {
        {"none", {}, ""},
        {"primary only on the disk", {disk / "readme_GR.txt"}, "..\\..\\disk1\\readme_GR.txt"},
        {"default here beats primary on the disk",
         {disk / "readme_GR.txt", source_ / "readme_US.txt"},
         "readme_US.txt"},
        {"primary here first",
         {source_ / "readme_US.txt", source_ / "readme_GR.txt"},
         "readme_GR.txt"},
    };
    // Each case writes its files and removes them afterwards, so no case sees another's readmes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& f : c.files)
            WriteHost(f, "readme");
        EXPECT_EQ(Utf8(FindReadme()), c.chosen);
        for (const auto& f : c.files)
            fs::remove(f);
    }
}

TEST_F(InstallerParts, StartUpFilesComeFromTheDiskWhenNotBesideTheProgram) {
    fs::path disk = machine_.C("disk1");
    // proj.txt exists only on the disk, so the fallback path is taken; its [Language Id] section
    // makes GR primary and US default.
    WriteHost(disk / "proj.txt",
              "[Proj]\r\nName=Remote\r\nVersion=2.5\r\n[Language Id]\r\nUS 0000\r\nGR 0409\r\n");
    // The primary string file lies only on the disk, the default one only beside the program; both
    // are still found.
    WriteHost(disk / "str_GR.txt", "[String]\r\nYes=Ja\r\n");
    WriteHost(source_ / "str_US.txt", "[String]\r\nYes=Yes\r\nNo=No\r\n");
    LoadSetupFilesHere();
    EXPECT_STREQ(productName.Text(), "Remote");
    EXPECT_STREQ(productVersion.Text(), "2.5");
    EXPECT_EQ(Utf8(setupLanguage.primaryCode), "GR");
    EXPECT_EQ(Utf8(setupLanguage.defaultCode), "US");
    SStrA text;
    LookUpSetupString("Yes", text);
    EXPECT_STREQ(text.Text(), "Ja");
    LookUpSetupString("No", text);  // only in the default file
    EXPECT_STREQ(text.Text(), "No");
    LookUpSetupString("Help", text);  // in neither: the key's own name
    EXPECT_STREQ(text.Text(), "Help");
}

}  // namespace
