// Tests of src3/file.h.
#include "src3/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src3/family.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempMachine;

// Copies Length() units, so a stored length that disagrees with the text shows up in comparisons.
std::u16string W(const SStrW& s) {
    return std::u16string(s.Text(), static_cast<size_t>(s.Length()));
}

// Creates the parent folders first, so one call sets up a whole path; the file holds one byte.
void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// Per the table, a drive, a colon and a backslash must open the path. A "." component passes only
// at the end, and any component starting with ".." fails. UNC, drive-relative, bare and empty
// paths all fail.
TEST(Paths, IsPlainAbsolutePath) {
    struct Case {
        const char16_t* path;
        bool plain;
    } cases[] = {
        {u"C:\\", true},
        {u"C:\\a\\b.exe", true},
        {u"C:\\a\\.hidden\\b", true},
        {u"C:\\a\\.", true},
        {u"C:\\a\\..", false},
        {u"C:\\a\\..\\b", false},
        {u"C:\\a\\.\\b", false},
        {u"C:\\..name\\b", false},
        {u"C:\\.\\b", false},
        {u"\\\\server\\share\\x", false},
        {u"C:a.exe", false},
        {u"a.exe", false},
        {u"", false},
        {u"C:", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPlainAbsolutePath(c.path), c.plain) << layer::WideToUtf8(c.path);
}

// Per the table, each leading ".." steps up one folder of the base, and stepping past the drive
// gives just "C:" with the rest dropped. "." steps vanish, while steps after the first plain name
// are kept as written. A trailing backslash on the base adds no level, an empty rel adds one
// backslash, and an empty base gives the rel after a backslash.
TEST(Paths, ResolveRelativeAndFolderOf) {
    struct Case {
        const char16_t* base;
        const char16_t* rel;
        std::u16string_view result;
    } cases[] = {
        {u"C:\\a\\b", u"..\\x", u"C:\\a\\x"},
        {u"C:\\a\\b\\", u"..\\..\\x", u"C:\\x"},
        {u"C:\\", u"..\\x", u"C:"},
        {u"C:\\a", u".\\.\\x", u"C:\\a\\x"},
        {u"C:\\a", u"", u"C:\\a\\"},
        {u"C:\\a\\", u"", u"C:\\a\\"},
        {u"C:\\a", u"\\x", u"C:\\a\\x"},
        {u"", u"x.exe", u"\\x.exe"},
        {u"C:\\a\\b", u"..\\..\\..\\..\\x", u"C:"},
        {u"C:\\a", u"x\\..\\y", u"C:\\a\\x\\..\\y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(W(ResolveRelative(c.base, c.rel)), c.result)
            << layer::WideToUtf8(c.base) << " + " << layer::WideToUtf8(c.rel);

    struct FolderCase {
        const char16_t* path;
        std::u16string_view folder;
    } folders[] = {{u"C:\\a\\b.exe", u"C:\\a"},
                   {u"C:\\b.exe", u"C:"},
                   {u"b.exe", u""},
                   {u"C:\\a\\", u"C:\\a"}};
    // Cuts at the last backslash, so "C:\b.exe" gives "C:", a trailing backslash goes, and a name
    // with none gives the empty string.
    for (const FolderCase& c : folders)
        EXPECT_EQ(W(FolderOf(c.path)), c.folder);
}

// Runs under both families. Names match without regard to case, and a folder, a missing file and a
// path through a file all count as not a file.
TEST(Paths, IsExistingFileAndTheNarrowRetry) {
    for (bool is9x : {false, true}) {
        TempMachine machine(is9x ? testing_support::Family9x() : testing_support::FamilyNt());
        Touch(machine.C("dir/file.txt"));
        EXPECT_TRUE(IsExistingFile(u"C:\\dir\\file.txt"));
        EXPECT_TRUE(IsExistingFile(u"C:\\DIR\\FILE.TXT"));
        EXPECT_FALSE(IsExistingFile(u"C:\\dir"));
        EXPECT_FALSE(IsExistingFile(u"C:\\dir\\missing.txt"));
        EXPECT_FALSE(IsExistingFile(u"C:\\dir\\file.txt\\below"));
    }
}

TEST(Paths, CreateFolderPath) {
    for (bool is9x : {false, true}) {
        TempMachine machine(is9x ? testing_support::Family9x() : testing_support::FamilyNt());
        // Each level along the path is created in turn; an existing path and a trailing backslash
        // are both accepted.
        CreateFolderPath(u"C:\\Program Files\\Pemvo\\Kestrand");
        EXPECT_TRUE(fs::is_directory(machine.C("Program Files/Pemvo/Kestrand")));
        // Every level there already: nothing to do, nothing raised.
        CreateFolderPath(u"C:\\Program Files\\Pemvo\\Kestrand");
        CreateFolderPath(u"C:\\Program Files\\Pemvo\\Trailing\\");
        EXPECT_TRUE(fs::is_directory(machine.C("Program Files/Pemvo/Trailing")));

        Touch(machine.C("blocked"));
        struct Case {
            const char16_t* path;
        } failing[] = {
            {u"C:\\blocked\\below"},  // a file as a middle level
            {u"C:\\blocked"},         // a file holding the last level's name
            {u"C:\\blocked\\"},
        };
        // A file in the way, as a middle or the last level, must raise SExcept with module "file"
        // and the line the library reports for that failure.
        for (const Case& c : failing) {
            try {
                CreateFolderPath(c.path);
                ADD_FAILURE() << "no exception for " << layer::WideToUtf8(c.path);
            } catch (const SExcept& e) {
                EXPECT_STREQ(e.module, "file");
                EXPECT_EQ(e.line, 242);
            }
        }
        // The levels made before a failure stay (a name too long for the
        // host's file system fails).
        std::u16string tooLong = u"C:\\made\\new\\" + std::u16string(300, u'n');
        EXPECT_THROW(CreateFolderPath(tooLong.c_str()), SExcept);
        EXPECT_TRUE(fs::is_directory(machine.C("made/new")));
    }
}

TEST(Paths, ProgramFilesFolderFallsBackAndIsKept) {
    // programFilesCache keeps the first result, so the test releases it before each fresh read and
    // again at the end, leaving later tests a clean start. With ProgramFilesDir gone the lookup
    // gives the empty string, and it then finds ProgramFilesPath.
    TempMachine machine;
    SRefreshFamily();
    programFilesCache.Release();
    EXPECT_EQ(std::u16string(GetProgramFilesFolder()), u"C:\\Program Files");

    HKEY key;
    ASSERT_EQ(
        RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion", &key),
        ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key, u"ProgramFilesDir"), ERROR_SUCCESS);
    // Kept from the first read.
    EXPECT_EQ(std::u16string(GetProgramFilesFolder()), u"C:\\Program Files");

    programFilesCache.Release();
    EXPECT_EQ(std::u16string(GetProgramFilesFolder()), u"");
    // sizeof counts the terminator, so the stored REG_SZ data includes it.
    const char16_t other[] = u"D:\\Programs";
    ASSERT_EQ(RegSetValueExW(key, u"ProgramFilesPath", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(other), sizeof other),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(std::u16string(GetProgramFilesFolder()), u"D:\\Programs");
    programFilesCache.Release();
}

// The current folder and each PATH entry are searched. Empty entries are skipped, and the relative
// entry "rel" is taken from the current folder. A name with a folder is checked where it is, and a
// name found nowhere gives the empty string.
TEST(Paths, FindOnSearchPath) {
    TempMachine machine;
    Touch(machine.C("here/tool.exe"));
    Touch(machine.C("bin/first.exe"));
    Touch(machine.C("bin2/second.exe"));
    Touch(machine.C("here/rel/third.exe"));
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\here"));
    std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ASSERT_TRUE(SetEnvironmentVariableW(u"PATH", u";;C:\\bin;;rel;C:\\bin2;"));

    struct Case {
        const char16_t* name;
        std::u16string_view found;
    } cases[] = {
        {u"tool.exe", u"C:\\here\\tool.exe"},
        {u"first.exe", u"C:\\bin\\first.exe"},
        {u"second.exe", u"C:\\bin2\\second.exe"},
        {u"third.exe", u"C:\\here\\rel\\third.exe"},
        {u"C:\\bin\\first.exe", u"C:\\bin\\first.exe"},
        {u"C:\\bin\\missing.exe", u""},
        {u"missing.exe", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(W(FindOnSearchPath(c.name)), c.found) << layer::WideToUtf8(c.name);
    setenv("PATH", savedPath.c_str(), 1);
}

// Starts the probe program, installed as `installed` (a drive path) on the
// machine, with `commandLine` from the folder `from`, and returns its three
// lines: the command line it saw, the folder it worked out, its current
// folder after entering it.
std::vector<std::string> RunProbe(const TempMachine& machine, const std::u16string& installed,
                                  std::u16string commandLine, const char16_t* from) {
    // Removed first so a file left by an earlier case is never read as this one's output.
    fs::path out = machine.Folder() / "probe.out";
    fs::remove(out);
    setenv("KESTRAND_PROBE_OUT", out.c_str(), 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::vector<std::string> lines;
    // commandLine is taken by value because CreateProcessW may write into the buffer it is given.
    if (!CreateProcessW(installed.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        from, &startup, &info)) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return lines;
    }
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Padding to three lines lets the caller index 0 to 2 even when the probe wrote less or
    // nothing.
    lines.resize(3);
    return lines;
}

TEST(ProgramFolder, AProgramEntersItsOwnFolder) {
    TempMachine machine;
    for (const char* folder : {"Tools", "Program Files/With Space", "my-tools"}) {
        fs::create_directories(machine.C(folder));
        fs::copy_file(testing_support::BinPath("folder_probe"), machine.C(folder) / "probe.exe");
    }
    fs::create_directories(machine.C("Other"));
    std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH begins with a missing folder and an empty entry, so the "through PATH" case has to pass
    // over both.
    ASSERT_TRUE(SetEnvironmentVariableW(u"PATH", u"C:\\Nowhere;;C:\\Tools"));

    struct Case {
        const char* name;
        std::u16string installed;
        std::u16string commandLine;
        std::string folder;  // what the program works out
        std::string cwd;     // where it is afterwards
    } cases[] = {
        {"quoted absolute", u"C:\\Tools\\probe.exe", u"\"C:\\Tools\\probe.exe\"", "C:\\Tools",
         "C:\\Tools"},
        {"quoted with spaces", u"C:\\Program Files\\With Space\\probe.exe",
         u"\"C:\\Program Files\\With Space\\probe.exe\" /v", "C:\\Program Files\\With Space",
         "C:\\Program Files\\With Space"},
        {"quote never closed", u"C:\\Program Files\\With Space\\probe.exe",
         u"\"C:\\Program Files\\With Space\\probe.exe", "C:\\Program Files\\With Space",
         "C:\\Program Files\\With Space"},
        {"unquoted with a switch", u"C:\\Tools\\probe.exe", u"C:\\Tools\\probe.exe/v", "C:\\Tools",
         "C:\\Tools"},
        {"no extension typed", u"C:\\Tools\\probe.exe", u"C:\\Tools\\probe /s", "C:\\Tools",
         "C:\\Tools"},
        {"upper-case extension", u"C:\\Tools\\probe.exe", u"C:\\TOOLS\\PROBE.EXE", "C:\\TOOLS",
         "C:\\Tools"},
        {"relative from another folder", u"C:\\Tools\\probe.exe", u"..\\Tools\\probe.exe",
         "C:\\Tools", "C:\\Tools"},
        {"through PATH", u"C:\\Tools\\probe.exe", u"probe", "C:\\Tools", "C:\\Tools"},
        {"cannot be found", u"C:\\Tools\\probe.exe", u"nosuch.exe", "", "C:\\Other"},
        // An unquoted dash cuts the name: C:\my.exe, whose folder is C:, the
        // drive's current folder.
        {"dash in an unquoted folder", u"C:\\my-tools\\probe.exe", u"C:\\my-tools\\probe.exe",
         "C:", "C:\\Other"},
    };
    // Every case starts from C:\Other, so a program that cannot work out its folder stays there.
    // The worked-out folder keeps the case typed on the command line, while the current folder
    // shows the case stored on disk.
    for (const Case& c : cases) {
        auto lines = RunProbe(machine, c.installed, c.commandLine, u"C:\\Other");
        EXPECT_EQ(lines[0], layer::WideToUtf8(c.commandLine)) << c.name;
        EXPECT_EQ(lines[1], c.folder) << c.name;
        EXPECT_EQ(lines[2], c.cwd) << c.name;
    }
    setenv("PATH", savedPath.c_str(), 1);
    unsetenv("KESTRAND_PROBE_OUT");
}

// Started by the host shell through a relative path, the probe sees its name quoted with
// backslashes and still enters C:\Tools.
TEST(ProgramFolder, StartedFromAShellByARelativePath) {
    TempMachine machine;
    fs::create_directories(machine.C("Tools"));
    fs::copy_file(testing_support::BinPath("folder_probe"), machine.C("Tools/probe.exe"));
    fs::path out = machine.Folder() / "probe.out";
    setenv("KESTRAND_PROBE_OUT", out.c_str(), 1);
    std::string command = "cd '" + machine.C().string() + "' && ./Tools/probe.exe";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "\".\\Tools\\probe.exe\"");
    EXPECT_EQ(lines[1], "C:\\Tools");
    EXPECT_EQ(lines[2], "C:\\Tools");
    unsetenv("KESTRAND_PROBE_OUT");
}

}  // namespace
