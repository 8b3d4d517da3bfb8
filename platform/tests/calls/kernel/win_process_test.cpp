// Tests of platform/calls/kernel/win_process.h.
#include "platform/calls/kernel/win_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/calls/kernel/win_codepage.h"
#include "platform/calls/kernel/win_environment.h"
#include "platform/calls/kernel/win_file_copy.h"
#include "platform/calls/kernel/win_files.h"
#include "platform/machine/drive_paths.h"
#include "platform/machine/machine.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BinPath;
using testing_support::ReadHost;
using testing_support::RunTool;
using testing_support::TempMachine;
using testing_support::WaitFor;

// Thirty seconds: a wait here should only time out when a child hangs.
constexpr DWORD kDeadlineMs = 30000;

// Splits on '\n' only, so a '\r' would stay at the end of a line; a last line without a newline
// still counts, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Puts the probe program on drive C: as a program of the machine, through the
// layer's own copy (which must keep it runnable).
void InstallProbe(const std::u16string& target) {
    // ASSERT_TRUE inside a void helper returns from this helper only; the calling test goes on,
    // and its later checks fail instead.
    auto source = layer::ToDrivePath(BinPath("cmdline_probe"));
    ASSERT_TRUE(source);
    ASSERT_TRUE(CopyFileW(source->c_str(), target.c_str(), FALSE)) << GetLastError();
}

// Restores the current folder and PATH a test changes.
class ProcessStateGuard {
  public:
    // PATH is read once at construction; an unset PATH is kept as an empty optional so the
    // destructor unsets it rather than setting it empty.
    ProcessStateGuard() : folder_(fs::current_path()) {
        if (const char* path = std::getenv("PATH"))
            path_ = path;
    }
    ~ProcessStateGuard() {
        // The folder is restored before PATH; the two are independent, and both are restored even
        // when the test failed part-way.
        fs::current_path(folder_);
        if (path_)
            setenv("PATH", path_->c_str(), 1);
        else
            unsetenv("PATH");
    }

  private:
    fs::path folder_;
    std::optional<std::string> path_;
};

// ok and error always come from CreateProcessW; exitCode, pid and out are only filled in when the
// start succeeded.
struct Started {
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD exitCode = 0;
    DWORD pid = 0;
    std::vector<std::string> out;  // the child's standard output, by lines
};

// Starts a program through CreateProcessW with its output going to a file,
// waits for it (with a deadline) and collects what it printed.
Started RunProgram(LPCWSTR application, std::u16string commandLine, LPCWSTR folder = nullptr) {
    Started s;
    // CREATE_ALWAYS empties the file, so each run reads only its own child's output; shared write
    // access lets the child write to it through the handle it inherits.
    HANDLE out =
        CreateFileW(u"C:\\probe-out.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(out, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    PROCESS_INFORMATION info = {};
    s.ok = CreateProcessW(application, commandLine.data(), nullptr, nullptr, TRUE,
                          NORMAL_PRIORITY_CLASS, nullptr, folder, &startup, &info);
    // Read straight after the call, before CloseHandle could change the last error.
    s.error = GetLastError();
    CloseHandle(out);
    // On failure the output file is not read, so out stays empty and pid stays 0.
    if (!s.ok)
        return s;
    s.pid = info.dwProcessId;
    // If the deadline passes, the test still goes on to read the exit code and the output as they
    // stand.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, kDeadlineMs), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &s.exitCode));
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    // The output is read through the host path only after the child has ended and our copy of the
    // handle is closed; the conversion result is used without a check.
    auto host = layer::ToHostPath(u"C:\\probe-out.txt");
    s.out = Lines(ReadHost(*host));
    return s;
}

// Starts a program without waiting, its output going to a file of drive C:.
PROCESS_INFORMATION StartQuietly(std::u16string commandLine) {
    // OPEN_ALWAYS keeps an existing file instead of emptying it, so several quiet children can
    // share it; no test reads it.
    HANDLE out = CreateFileW(u"C:\\quiet.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    PROCESS_INFORMATION info = {};
    // Nothing waits here; the caller owns both handles in the returned info and must close them.
    EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                               NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &info))
        << GetLastError();
    CloseHandle(out);
    return info;
}

// Rereads the whole journal on each call and keeps entries of one kind in their order, so back()
// is the newest one.
std::vector<layer::JournalEntry> JournalOf(const TempMachine& machine, const std::string& kind) {
    std::vector<layer::JournalEntry> out;
    for (auto& e : layer::ReadJournal(machine.Paths().JournalFile()))
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

// ---- the command line a program sees ----

TEST(CommandLine, ChildSeesExactlyWhatItsParentPassed) {
    // Every line runs with C:\Program Files as its current folder; the probe prints three lines:
    // the command line it got, its current folder, and a "carried=" line.
    TempMachine machine;
    fs::create_directories(machine.C("Program Files/Pemvo/Kestrand"));
    fs::create_directories(machine.C("tools"));
    InstallProbe(u"C:\\Program Files\\Pemvo\\Kestrand\\kestrand.exe");
    InstallProbe(u"C:\\tools\\probe.exe");
    // The cases cover a quoted path with spaces, a lower-case path without ".exe", a tab inside an
    // argument, an unquoted program without extension and a quote never closed; each child must
    // see its line byte for byte, doubled and trailing spaces included.
    const std::u16string lines[] = {
        u"\"C:\\Program Files\\Pemvo\\Kestrand\\kestrand.exe\" /v \"two words\" x",
        u"\"C:\\Program Files\\Pemvo\\Kestrand\\kestrand.exe\"",
        u"\"c:\\program files\\pemvo\\kestrand\\KESTRAND\"  -s  ",  // ".exe" added, any case
        u"C:\\tools\\probe.exe a\tb",
        u"C:\\tools\\probe /x",
        u"\"C:\\tools\\probe.exe",  // no closing quote: the token runs to the end
    };
    for (const std::u16string& line : lines) {
        Started s = RunProgram(nullptr, line, u"C:\\Program Files");
        ASSERT_TRUE(s.ok) << layer::WideToUtf8(line) << " error " << s.error;
        ASSERT_EQ(s.out.size(), 3u) << layer::WideToUtf8(line);
        EXPECT_EQ(s.out[0], layer::WideToUtf8(line));
        EXPECT_EQ(s.out[1], "C:\\Program Files");
        EXPECT_EQ(s.out[2], "carried=no");  // gone before any grandchild could inherit it
        EXPECT_EQ(s.exitCode, 0u);
    }
}

// Here no CreateProcessW is involved: /bin/sh runs the probe directly, and the probe must rebuild
// a command line from its arguments, with backslashes and quotes where needed, e.g. "./probe.exe a
// 'b c'" becomes "\".\\probe.exe\" a \"b c\"".
TEST(CommandLine, FromALinuxShell) {
    TempMachine machine;
    fs::create_directories(machine.C("tools"));
    InstallProbe(u"C:\\tools\\probe.exe");
    std::string c = machine.C().string();
    struct Case {
        std::string shell;
        std::string seen;
        std::string folder;
    } cases[] = {
        {"cd '" + c + "/tools' && ./probe.exe a 'b c'", "\".\\probe.exe\" a \"b c\"", "C:\\tools"},
        {"cd '" + c + "' && tools/probe.exe", "\"tools\\probe.exe\"", "C:\\"},
        {"cd '" + c + "' && '" + c + "/tools/probe.exe' x", "\"C:\\tools\\probe.exe\" x", "C:\\"},
        {"cd / && '" + c + "/tools/../tools/probe.exe' ''", "\"C:\\tools\\probe.exe\" \"\"",
         "Z:\\"},
    };
    for (const Case& k : cases) {
        // The third line the probe prints is not checked for these cases.
        auto result = RunTool("/bin/sh", {"-c", k.shell});
        EXPECT_EQ(result.exitCode, 0) << k.shell << "\n" << result.err;
        auto lines = Lines(result.out);
        ASSERT_EQ(lines.size(), 3u) << k.shell;
        EXPECT_EQ(lines[0], k.seen) << k.shell;
        EXPECT_EQ(lines[1], k.folder) << k.shell;
    }
}

TEST(CommandLine, QuotedProgramInOneBuffer) {
    // The command line begins with a quote, so the program name is given quoted.
    TempMachine machine(testing_support::FamilyNt(0x0407));
    std::u16string wide = GetCommandLineW();
    ASSERT_FALSE(wide.empty());
    EXPECT_EQ(wide[0], u'"');
    // Compares pointers, not text: every call returns the same buffer.
    EXPECT_EQ(GetCommandLineW(), GetCommandLineW());  // one buffer for the run
}

// ---- starting programs ----

TEST(CreateProcess, FindsProgramsInTheCurrentFolderThenOnThePath) {
    TempMachine machine;
    ProcessStateGuard guard;
    for (const char* folder : {"tools/sub", "bin", "empty"})
        fs::create_directories(machine.C(folder));
    InstallProbe(u"C:\\tools\\probe.exe");
    InstallProbe(u"C:\\tools\\sub\\inner.exe");
    InstallProbe(u"C:\\bin\\probe.exe");
    InstallProbe(u"C:\\bin\\OnPath.exe");
    // The search PATH holds a missing folder, an empty entry and an upper-case folder name, so
    // missing and empty entries must be skipped and folder names matched without regard to case.
    ASSERT_TRUE(SetEnvironmentVariableW(u"PATH", u"C:\\nowhere;;C:\\BIN"));
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\tools"));
    struct Case {
        std::u16string commandLine;
        DWORD exitCode;
        std::string program;  // as the journal names it
    } cases[] = {
        {u"probe exit=3", 3, "C:\\tools\\probe.exe"},  // the current folder comes first
        {u"onpath exit=4", 4, "C:\\bin\\OnPath.exe"},
        {u"sub\\INNER.EXE exit=5", 5, "C:\\tools\\sub\\inner.exe"},
        {u"..\\bin\\probe.exe", 0, "C:\\bin\\probe.exe"},
    };
    for (const Case& c : cases) {
        Started s = RunProgram(nullptr, c.commandLine);
        ASSERT_TRUE(s.ok) << layer::WideToUtf8(c.commandLine) << " error " << s.error;
        EXPECT_EQ(s.exitCode, c.exitCode) << layer::WideToUtf8(c.commandLine);
        ASSERT_EQ(s.out.size(), 3u);
        EXPECT_EQ(s.out[0], layer::WideToUtf8(c.commandLine));
        EXPECT_EQ(s.out[1], "C:\\tools");
        // Each journal entry of kind "process" holds four fields: the command line, the program
        // found, the child's pid and its current folder.
        auto started = JournalOf(machine, "process");
        ASSERT_FALSE(started.empty());
        const auto& last = started.back().fields;
        ASSERT_EQ(last.size(), 4u);
        EXPECT_EQ(last[0], layer::WideToUtf8(c.commandLine));
        EXPECT_EQ(last[1], c.program);
        EXPECT_EQ(last[2], std::to_string(s.pid));
        EXPECT_EQ(last[3], "C:\\tools");
    }

    // With an application name, that file runs and the command line is passed as it is.
    Started named = RunProgram(u"C:\\bin\\onpath.exe", u"whatever the parent says", u"C:\\empty");
    ASSERT_TRUE(named.ok);
    ASSERT_EQ(named.out.size(), 3u);
    EXPECT_EQ(named.out[0], "whatever the parent says");
    EXPECT_EQ(named.out[1], "C:\\empty");

    // Failures: a name found nowhere, a missing full path, an application name that is only looked
    // for relative to the current folder, a current folder that does not exist (ERROR_DIRECTORY),
    // and an empty command line.
    struct Failure {
        LPCWSTR application;
        std::u16string commandLine;
        LPCWSTR folder;
        DWORD error;
    } failures[] = {
        {nullptr, u"missing", nullptr, ERROR_FILE_NOT_FOUND},
        {nullptr, u"C:\\bin\\missing.exe", nullptr, ERROR_FILE_NOT_FOUND},
        {u"onpath.exe", u"x", nullptr,
         ERROR_FILE_NOT_FOUND},  // an application name is not searched
        {nullptr, u"probe", u"C:\\nowhere", ERROR_DIRECTORY},
        {nullptr, u"", nullptr, ERROR_FILE_NOT_FOUND},
    };
    for (const Failure& f : failures) {
        Started s = RunProgram(f.application, f.commandLine, f.folder);
        EXPECT_FALSE(s.ok) << layer::WideToUtf8(f.commandLine);
        EXPECT_EQ(s.error, f.error) << layer::WideToUtf8(f.commandLine);
    }
}

TEST(CreateProcess, WaitingAndExitCodes) {
    TempMachine machine;
    InstallProbe(u"C:\\probe.exe");
    // The probe keeps running until C:\release appears and then exits with code 6.
    PROCESS_INFORMATION info = StartQuietly(u"C:\\probe.exe until=C:\\release exit=6");
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_GT(info.dwProcessId, 0u);
    // The child's thread id is expected to equal its process id.
    EXPECT_EQ(info.dwThreadId, info.dwProcessId);
    // Before the release both handles time out and the exit code reads STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(info.hThread, 20), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));

    // CREATE_NEW fails when the file already exists, so the test relies on a fresh machine without
    // C:\release.
    HANDLE release = CreateFileW(u"C:\\release", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(release, INVALID_HANDLE_VALUE);
    CloseHandle(release);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, kDeadlineMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(info.hThread, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 6u);
    // A thread handle is refused by GetExitCodeProcess with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(GetExitCodeProcess(info.hThread, &code));  // not a process handle
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    // A closed handle is no longer valid, so waiting on it fails with ERROR_INVALID_HANDLE.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // A file is not something to wait for.
    HANDLE file = CreateFileW(u"C:\\release", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // The file exists and opens, yet waiting on its handle still fails.
    EXPECT_EQ(WaitForSingleObject(file, 0), WAIT_FAILED);
    CloseHandle(file);
}

TEST(CreateProcess, ChildrenNobodyWaitsForAreReaped) {
    TempMachine machine;
    InstallProbe(u"C:\\probe.exe");
    std::vector<DWORD> pids;
    // Both handles are closed at once and nothing waits for any child, so they must be reaped
    // without a wait.
    for (int i = 0; i < 3; ++i) {
        PROCESS_INFORMATION info = StartQuietly(u"C:\\probe.exe");
        ASSERT_NE(info.hProcess, nullptr);
        pids.push_back(info.dwProcessId);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
    // No zombie left: the process entry goes once the child has been reaped.
    for (DWORD pid : pids)
        EXPECT_TRUE(WaitFor([pid] { return !fs::exists("/proc/" + std::to_string(pid)); },
                            std::chrono::seconds(30)))
            << pid;
}

// With no viewer set, notepad is not run at all: the call prints the file name as written plus a
// newline, and journals that name and its full path.
TEST(CreateProcess, NotepadRecordsTheFileByDefault) {
    TempMachine machine;
    ProcessStateGuard guard;
    fs::create_directories(machine.C("setup/disk1"));
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\setup"));
    struct Case {
        std::u16string commandLine;
        std::string shown;
        std::string full;
    } cases[] = {
        {u"notepad readme_us.txt", "readme_us.txt", "C:\\setup\\readme_us.txt"},
        {u"NOTEPAD.EXE ..\\setup\\disk1\\readme_de.txt", "..\\setup\\disk1\\readme_de.txt",
         "C:\\setup\\disk1\\readme_de.txt"},
        {u"Notepad C:\\a folder\\read me.txt", "C:\\a folder\\read me.txt",
         "C:\\a folder\\read me.txt"},
        {u"notepad \"quoted name.txt\"", "quoted name.txt", "C:\\setup\\quoted name.txt"},
    };
    for (const Case& c : cases) {
        std::u16string line = c.commandLine;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        // Capture surrounds the call alone, so the text must already be printed when
        // CreateProcessW returns.
        testing::internal::CaptureStdout();
        BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                                 NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &info);
        std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << c.shown;
        EXPECT_EQ(printed, c.shown + "\n");
        // The handle is signalled at once with exit code 0, so nothing is left running to wait
        // for.
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
        auto viewed = JournalOf(machine, "viewer");
        ASSERT_FALSE(viewed.empty());
        EXPECT_EQ(viewed.back().fields, (std::vector<std::string>{c.shown, c.full}));
    }
    // Each notepad start also adds one "process" entry, so there is exactly one per case.
    EXPECT_EQ(JournalOf(machine, "process").size(), std::size(cases));
}

TEST(CreateProcess, NotepadRunsTheViewerSetting) {
    // With a viewer set, it runs on the file's host path, found despite the upper-case name, and
    // its output comes back through the redirected file.
    layer::Settings settings;
    settings.viewer = "/bin/cat";
    TempMachine machine(settings);
    fs::create_directories(machine.C("setup"));
    std::ofstream(machine.C("setup/readme_us.txt")) << "Read me first.\n";
    Started s = RunProgram(nullptr, u"notepad C:\\SETUP\\README_US.TXT");
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.exitCode, 0u);
    EXPECT_EQ(s.out, std::vector<std::string>{"Read me first."});
}

TEST(CreateProcess, FamiliesAndNarrowCommandLines) {
    // On the 9x family the wide calls fail with ERROR_CALL_NOT_IMPLEMENTED and only the narrow
    // ones work.
    TempMachine machine(testing_support::Family9x(0x0407));
    auto source = layer::ToDrivePath(BinPath("cmdline_probe"));
    ASSERT_TRUE(source);
    EXPECT_FALSE(CopyFileW(source->c_str(), u"C:\\probe.exe", FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
    ASSERT_TRUE(CopyFileA(layer::WideToUtf8(*source).c_str(), "C:\\probe.exe", FALSE));

    std::u16string wide = u"C:\\probe.exe";
    STARTUPINFOW startupW = {};
    startupW.cb = sizeof startupW;
    PROCESS_INFORMATION info = {};
    EXPECT_FALSE(CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE,
                                NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startupW, &info));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));

    HANDLE out = CreateFileA("C:\\out.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    // The argument bytes are in the machine's code page; the child must see them converted and the
    // probe prints them in UTF-8, as the check below the run expects.
    char line[] =
        "\"C:\\probe.exe\" Gr\xFC\xDF"
        "e exit=2";  // in code page 1252
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                               nullptr, "C:\\", &startup, &info));
    CloseHandle(out);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, kDeadlineMs), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 2u);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    // The child's GetCommandLineW works on 9x too; the probe prints it in UTF-8.
    auto lines = Lines(ReadHost(machine.C("out.txt")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "\"C:\\probe.exe\" Grüße exit=2");
    EXPECT_EQ(lines[1], "C:\\");
}

TEST(CreateProcess, EnvironmentBlocks) {
    TempMachine machine;
    InstallProbe(u"C:\\probe.exe");
    fs::create_directories(machine.C("bin"));
    // A block of its own still names the machine; PATH in it is in the platform's form.
    char block[] = "ONLY=this\0PATH=C:\\bin\0";
    HANDLE out = CreateFileW(u"C:\\env.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    PROCESS_INFORMATION info = {};
    std::u16string line = u"C:\\probe.exe env=ONLY env=PATH env=HOME env=KESTRAND_MACHINE";
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, block, nullptr,
                               &startup, &info));
    CloseHandle(out);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, kDeadlineMs), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    auto lines = Lines(ReadHost(machine.C("env.txt")));
    // Seven lines: command line, folder, one unchecked line, then one line per env= argument. HOME
    // is not in the block so the child sees it unset, while the machine variable is still added.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], layer::WideToUtf8(line));
    EXPECT_EQ(lines[3], "ONLY=this");
    EXPECT_EQ(lines[4], "PATH=C:\\bin");
    EXPECT_EQ(lines[5], "HOME unset");
    EXPECT_EQ(lines[6], "KESTRAND_MACHINE=" + machine.Folder().string());
}

}  // namespace
