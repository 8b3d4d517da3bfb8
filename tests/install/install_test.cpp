// What the build installs, as `cmake --install` puts it under a prefix and
// as the Debian package that `cpack -G DEB` makes holds it under /usr.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadHost;
using testing_support::RunResult;
using testing_support::RunTool;

// The time limit for each cmake install and cpack run, 100 seconds.
constexpr auto kDeadline = std::chrono::seconds(100);

// Every file installed, relative to the prefix, and whether it is a program.
std::map<std::string, bool> ExpectedFiles() {
    // Keys are paths relative to the prefix; a value is true when the file is a program. The tests
    // compare the map exactly, so any installed file missing here, or listed here but not
    // installed, fails them.
    std::map<std::string, bool> files = {
        {"bin/desk", true},
        {"lib/kestrand/disk1/setup.exe", true},
        {"lib/kestrand/disk1/kestrand.exe", true},
        {"lib/kestrand/disk1/remove.exe", true},
        {"lib/udev/rules.d/70-kestrand-uinput.rules", false},
        {"lib/modules-load.d/kestrand.conf", false},
        {"share/man/man1/desk.1", false},
        {"share/bash-completion/completions/desk", false},
    };
    // The product's data files, beside the programs as in the build's disk1/.
    for (const auto& entry : fs::directory_iterator(fs::path(KESTRAND_SOURCE_DIR) / "package"))
        files["lib/kestrand/disk1/" + entry.path().filename().string()] = false;
    return files;
}

// A folder from mkdtemp, with a unique name, removed with everything in it when the object goes
// out of scope. If creation fails the path stays empty, which the first test asserts against.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "kestrand-install-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in the buffer, so the string's own data is passed and then
        // becomes the path.
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

TEST(Install, PutsEachFileWhereLinuxLooksForIt) {
    TempFolder prefix;
    ASSERT_FALSE(prefix.Path().empty());
    RunResult r =
        RunTool(KESTRAND_CMAKE,
                {"--install", KESTRAND_BUILD_DIR, "--prefix", prefix.Path().string()}, kDeadline);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    std::map<std::string, bool> found;
    // Directories are skipped. A file counts as a program when its owner execute bit is set, and
    // relative paths make the map comparable with ExpectedFiles.
    for (const auto& entry : fs::recursive_directory_iterator(prefix.Path())) {
        if (entry.is_directory())
            continue;
        bool program = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
        found[fs::relative(entry.path(), prefix.Path()).string()] = program;
    }
    EXPECT_EQ(found, ExpectedFiles());

    // Nothing outside the prefix: every file the install wrote lies under it.
    std::istringstream manifest(ReadHost(fs::path(KESTRAND_BUILD_DIR) / "install_manifest.txt"));
    std::string line;
    size_t written = 0;
    // The manifest holds one written path per line. rfind(prefix, 0) == 0 checks that a line
    // starts with the prefix, and counting the lines catches files written beyond the expected
    // ones.
    while (std::getline(manifest, line)) {
        ++written;
        EXPECT_EQ(line.rfind(prefix.Path().string() + "/", 0), 0u) << line;
    }
    EXPECT_EQ(written, ExpectedFiles().size());

    const fs::path& p = prefix.Path();
    // The udev rule must appear exactly, trailing newline included.
    EXPECT_NE(ReadHost(p / "lib/udev/rules.d/70-kestrand-uinput.rules")
                  .find("KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", "
                        "OPTIONS+=\"static_node=uinput\"\n"),
              std::string::npos);
    // Searching for "\nuinput\n" requires uinput as a whole line, and one that is not the first
    // line.
    EXPECT_NE(ReadHost(p / "lib/modules-load.d/kestrand.conf").find("\nuinput\n"),
              std::string::npos);
    // The installed disk1 is the build's, file for file.
    for (const auto& entry : fs::directory_iterator(KESTRAND_DISK1_DIR))
        EXPECT_EQ(ReadHost(p / "lib/kestrand/disk1" / entry.path().filename()),
                  ReadHost(entry.path()))
            << entry.path();
    // The installed desk must run and print a version line starting "desk (Kestrand) ".
    RunResult version = RunTool((p / "bin/desk").string(), {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("desk (Kestrand) ", 0), 0u) << version.out;
}

// This test installs again into a fresh prefix of its own, independent of the first test.
TEST(Install, TheManualPageAndCompletionFollowDesksHelp) {
    TempFolder prefix;
    RunResult r =
        RunTool(KESTRAND_CMAKE,
                {"--install", KESTRAND_BUILD_DIR, "--prefix", prefix.Path().string()}, kDeadline);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string page = ReadHost(prefix.Path() / "share/man/man1/desk.1");
    EXPECT_EQ(page.rfind(".TH DESK 1 ", 0), 0u) << page.substr(0, 80);
    // Every usage line of the help, in troff's spelling.
    RunResult help = RunTool("desk", {"help"});
    std::istringstream lines(help.out);
    std::string line;
    size_t usages = 0;
    while (std::getline(lines, line)) {
        // Only lines starting with two spaces and "desk " count as usage lines. The two spaces are
        // dropped, a backslash becomes \e and a minus becomes \-, so "  desk machine --name" must
        // appear in the page as the whole line "desk machine \-\-name".
        if (line.rfind("  desk ", 0) != 0)
            continue;
        ++usages;
        std::string roff;
        for (char ch : line.substr(2)) {
            if (ch == '\\')
                roff += "\\e";
            else if (ch == '-')
                roff += "\\-";
            else
                roff += ch;
        }
        EXPECT_NE(page.find("\n" + roff + "\n"), std::string::npos) << roff;
    }
    // Requiring more than ten usage lines keeps empty or truncated help from passing.
    EXPECT_GT(usages, 10u);

    // Completion in bash, with the installed desk first on PATH.
    const std::string script =
        "PATH=" + (prefix.Path() / "bin").string() + ":$PATH; . " +
        (prefix.Path() / "share/bash-completion/completions/desk").string() +
        "; COMP_WORDS=(desk ma); COMP_CWORD=1; _desk; echo \"${COMPREPLY[*]}\";"
        " COMP_WORDS=(desk machine cr); COMP_CWORD=2; _desk; echo \"${COMPREPLY[*]}\"";
    // The script sources the installed completion with the installed bin first on PATH. Completing
    // "ma" as word 1 must give "machine", and "cr" after "machine" must give "create", one echo
    // line each.
    RunResult completed = RunTool("/bin/bash", {"--norc", "-c", script});
    EXPECT_EQ(completed.exitCode, 0) << completed.err;
    EXPECT_EQ(completed.out, "machine\ncreate\n");
}

// The package's control fields and its file list.
TEST(DebianPackage, HoldsTheInstalledFilesUnderUsrWithComputedDependencies) {
    TempFolder out;
    RunResult r =
        RunTool(KESTRAND_CPACK,
                {"-G", "DEB", "--config", std::string(KESTRAND_BUILD_DIR) + "/CPackConfig.cmake",
                 "-B", out.Path().string()},
                kDeadline);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    fs::path deb;
    // If cpack wrote several .deb files, the last one the iteration meets is used.
    for (const auto& entry : fs::directory_iterator(out.Path())) {
        if (entry.path().extension() == ".deb")
            deb = entry.path();
    }
    ASSERT_FALSE(deb.empty()) << r.out;
    // The package file name must begin with kestrand_, the version and an underscore.
    EXPECT_EQ(deb.filename().string().rfind("kestrand_" KESTRAND_VERSION "_", 0), 0u) << deb;

    // dpkg-deb -f prints the field's value with a newline, which is why the expected values end in
    // "\n". The Maintainer check only requires a non-empty value.
    auto field = [&](const char* name) {
        RunResult f = RunTool("/usr/bin/dpkg-deb", {"-f", deb.string(), name});
        EXPECT_EQ(f.exitCode, 0) << f.err;
        return f.out;
    };
    EXPECT_EQ(field("Package"), "kestrand\n");
    EXPECT_EQ(field("Version"), KESTRAND_VERSION "\n");
    EXPECT_EQ(field("Section"), "utils\n");
    EXPECT_NE(field("Maintainer"), "\n");
    // Recommends must start with xdg-utils followed by a comma, so at least one more package comes
    // after it.
    EXPECT_EQ(field("Recommends").rfind("xdg-utils, ", 0), 0u);
    EXPECT_EQ(field("Suggests"), "gnome-shell-extension-appindicator\n");
    const std::string description = field("Description");
    EXPECT_EQ(description.rfind("notebook remote control", 0), 0u) << description;
    EXPECT_NE(description.find("(/usr/lib/kestrand/disk1)"), std::string::npos) << description;
    // Computed from the binaries: the C library and the libraries the layer
    // links (with the versions their symbols need, where their packages say).
    const std::string depends = field("Depends");
    // The first four libraries must carry a ">= " version bound; libxcb1 is checked by name only.
    for (const char* library :
         {"libc6 (>= ", "libpango-1.0-0 (>= ", "libcairo2 (>= ", "libpng16-16 (>= ", "libxcb1"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;

    RunResult list = RunTool("/usr/bin/dpkg-deb", {"-c", deb.string()});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::map<std::string, bool> files;
    std::istringstream lines(list.out);
    std::string line;
    while (std::getline(lines, line)) {
        // drwxr-xr-x root/root 0 2026-12-12 21:00 ./usr/bin/
        size_t at = line.find(" ./");
        // The path starts after " ./", and entries ending in '/' are directories and are skipped.
        // In a mode such as "-rwxr-xr-x", index 3 is the owner's execute flag, which marks a
        // program.
        if (at == std::string::npos || line.back() == '/')
            continue;
        files[line.substr(at + 3)] = line[3] == 'x';
    }
    std::map<std::string, bool> expected;
    // Inside the package every installed path sits under usr/, so "bin/desk" is expected as
    // "usr/bin/desk".
    for (const auto& [path, program] : ExpectedFiles())
        expected["usr/" + path] = program;
    EXPECT_EQ(files, expected);
}

}  // namespace
