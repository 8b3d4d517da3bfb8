// CopyFile: the content, mode and time copied, the targets it refuses, and
// an existing target replaced by a copy made beside it and renamed over it,
// so a copy that fails or is cut short never leaves a truncated file under
// the target's name.
#include "platform/calls/kernel/win_file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/calls/kernel/win_codepage.h"
#include "platform/calls/kernel/win_files.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunningProgram;
using testing_support::RunTool;
using testing_support::TempMachine;
using testing_support::WaitFor;

using testing_support::ReadHost;
using testing_support::WriteHost;

// Returns the folder's entry names sorted, so whole-folder comparisons do not depend on the order
// the directory lists them in.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Spots the copy's temporary file by its ".kcopy-" name prefix. A folder that cannot be listed
// counts as holding none.
bool HasTemporaryFile(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(".kcopy-", 0) == 0)
            return true;
    return false;
}

// A pipe on drive C: as the source: the copy reads what the test writes and
// waits for more until the test closes its end.
struct PipeSource {
    // A failed mkfifo leaves ok false, and the tests assert on ok before they use the pipe.
    explicit PipeSource(const fs::path& path) : path(path) {
        fs::create_directories(path.parent_path());
        ok = mkfifo(path.c_str(), 0644) == 0;
    }
    ~PipeSource() {
        if (fd >= 0)
            close(fd);
    }
    // Blocks until the copy opens the other end.
    bool OpenForWriting() {
        // Opening a FIFO for writing blocks until a reader opens it, so this returns only after
        // the copy has opened its source.
        fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        return fd >= 0;
    }
    bool Write(const std::string& text) {
        return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void Close() {
        close(fd);
        fd = -1;
    }
    fs::path path;
    bool ok = false;
    int fd = -1;
};

TEST(CopyReplace, ReplacesTheTargetWholeAndLeavesNoTemporaryFile) {
    TempMachine machine;
    WriteHost(machine.C("from/data.bin"), std::string(300 * 1024, 'n'));
    WriteHost(machine.C("to/data.bin"), "old content");
    // The target is named in different case, yet the existing data.bin is replaced instead of a
    // second file being made, and the 300 KiB content arrives whole.
    ASSERT_TRUE(CopyFileW(u"C:\\from\\data.bin", u"C:\\to\\DATA.BIN", FALSE)) << GetLastError();
    EXPECT_EQ(ReadHost(machine.C("to/data.bin")), std::string(300 * 1024, 'n'));
    EXPECT_EQ(Names(machine.C("to")), std::vector<std::string>{"data.bin"});
}

TEST(CopyReplace, ASourceThatCannotBeReadKeepsTheOldTarget) {
    TempMachine machine;
    WriteHost(machine.C("to/data.bin"), "old content");
    // Reading this process's memory from address 0 fails at once, even for root.
    SetLastError(0);
    // ERROR_READ_FAULT reports the failed read, and the old target keeps its content with no
    // temporary file left beside it.
    EXPECT_FALSE(CopyFileW(u"Z:\\proc\\self\\mem", u"C:\\to\\data.bin", FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_READ_FAULT));
    EXPECT_EQ(ReadHost(machine.C("to/data.bin")), "old content");
    EXPECT_EQ(Names(machine.C("to")), std::vector<std::string>{"data.bin"});
}

TEST(CopyReplace, ATargetFolderThatVanishesFailsTheCopy) {
    TempMachine machine;
    WriteHost(machine.C("to/data.bin"), "old content");
    PipeSource source(machine.C("from/pipe"));
    ASSERT_TRUE(source.ok);
    BOOL copied = TRUE;
    DWORD error = 0;
    std::thread copier([&] {
        copied = CopyFileW(u"C:\\from\\pipe", u"C:\\to\\data.bin", FALSE);
        error = GetLastError();
    });
    // The copy waits on the pipe, so after the first part the temporary file exists and the copy
    // is still unfinished.
    ASSERT_TRUE(source.OpenForWriting());
    ASSERT_TRUE(source.Write("the first part"));
    EXPECT_TRUE(WaitFor([&] { return HasTemporaryFile(machine.C("to")); }));
    // The target folder is removed while the copy is under way. The copy must then fail with
    // ERROR_PATH_NOT_FOUND and must not recreate the folder.
    fs::remove_all(machine.C("to"));
    ASSERT_TRUE(source.Write(", the rest"));
    source.Close();
    copier.join();
    EXPECT_FALSE(copied);
    EXPECT_EQ(error, DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(fs::exists(machine.C("to")));
}

TEST(CopyReplace, AnInterruptedCopyLeavesTheOldTargetUnderItsName) {
    TempMachine machine;
    WriteHost(machine.C("to/data.bin"), "old content");
    PipeSource source(machine.C("from/pipe"));
    ASSERT_TRUE(source.ok);
    RunningProgram copier("copy_probe", {"C:\\from\\pipe", "C:\\to\\data.bin"});
    ASSERT_TRUE(copier.Started());
    ASSERT_TRUE(source.OpenForWriting());
    ASSERT_TRUE(source.Write(std::string(100 * 1024, 'p')));
    EXPECT_TRUE(WaitFor([&] { return HasTemporaryFile(machine.C("to")); }));
    // SIGKILL gives the copier no chance to clean up, so its half-written temporary file stays
    // behind while data.bin keeps its old content.
    kill(copier.Pid(), SIGKILL);
    EXPECT_TRUE(copier.Wait().has_value());
    EXPECT_EQ(ReadHost(machine.C("to/data.bin")), "old content");

    // A later copy of the whole file replaces it, and clears what the killed
    // one left.
    WriteHost(machine.C("from/data.bin"), "new content");
    ASSERT_TRUE(CopyFileW(u"C:\\from\\data.bin", u"C:\\to\\data.bin", FALSE));
    EXPECT_EQ(ReadHost(machine.C("to/data.bin")), "new content");
    // The later copy also removes the temporary file that the killed copier left.
    EXPECT_FALSE(HasTemporaryFile(machine.C("to")));
}

// A copier still writing its temporary file keeps it through another
// copier's clean-up of the folder, and completes its copy.
TEST(CopyReplace, ALiveCopiersTemporaryFileSurvivesAnotherCopy) {
    TempMachine machine;
    PipeSource source(machine.C("from/pipe"));
    ASSERT_TRUE(source.ok);
    fs::create_directories(machine.C("to"));
    RunningProgram copier("copy_probe", {"C:\\from\\pipe", "C:\\to\\slow.bin"});
    ASSERT_TRUE(copier.Started());
    ASSERT_TRUE(source.OpenForWriting());
    ASSERT_TRUE(source.Write(std::string(100 * 1024, 'p')));
    ASSERT_TRUE(WaitFor([&] { return HasTemporaryFile(machine.C("to")); }));

    WriteHost(machine.C("from/quick.bin"), "quick");
    ASSERT_TRUE(CopyFileW(u"C:\\from\\quick.bin", u"C:\\to\\quick.bin", FALSE));
    // The quick copy's clean-up of the folder leaves alone the temporary file of the copier that
    // is still running.
    EXPECT_TRUE(HasTemporaryFile(machine.C("to")));

    ASSERT_TRUE(source.Write("end"));
    source.Close();
    EXPECT_EQ(copier.ReadLine(), "ok");
    EXPECT_EQ(copier.Wait(), 0);
    // 100 KiB of 'p' plus the three bytes of "end": 102403 bytes in all.
    EXPECT_EQ(fs::file_size(machine.C("to/slow.bin")), 100u * 1024 + 3);
    EXPECT_EQ(Names(machine.C("to")), (std::vector<std::string>{"quick.bin", "slow.bin"}));
}

TEST(CopyReplace, RefusedTargetsStayAsTheyWere) {
    TempMachine machine;
    WriteHost(machine.C("from/data.bin"), "new content");
    WriteHost(machine.C("to/readonly.bin"), "old content");
    // Mode 0444 makes the target read-only, and the copy is refused with ERROR_ACCESS_DENIED.
    fs::permissions(machine.C("to/readonly.bin"), fs::perms(0444));
    WriteHost(machine.C("to/kept.bin"), "old content");
    // The holder shares reading and writing but not deletion, and the copy onto kept.bin is
    // refused with a sharing violation while it stays open.
    HANDLE holder =
        CreateFileW(u"C:\\to\\kept.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    struct Case {
        std::u16string target;
        DWORD error;
    } cases[] = {
        {u"C:\\to\\readonly.bin", ERROR_ACCESS_DENIED},
        {u"C:\\to\\kept.bin", ERROR_SHARING_VIOLATION},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(CopyFileW(u"C:\\from\\data.bin", c.target.c_str(), FALSE));
        EXPECT_EQ(GetLastError(), c.error);
    }
    CloseHandle(holder);
    EXPECT_EQ(ReadHost(machine.C("to/readonly.bin")), "old content");
    EXPECT_EQ(ReadHost(machine.C("to/kept.bin")), "old content");
    // Neither refusal leaves a temporary file in the folder.
    EXPECT_EQ(Names(machine.C("to")), (std::vector<std::string>{"kept.bin", "readonly.bin"}));
}

TEST(CopyFile, ContentModeAndExistingTargets) {
    TempMachine machine;
    WriteHost(machine.C("from/tool.exe"), "#!/bin/sh\nexit 7\n");
    fs::permissions(machine.C("from/tool.exe"), fs::perms(0755));
    WriteHost(machine.C("to/taken.exe"), "old");
    fs::create_directory(machine.C("to/folder"));

    // The source folder is named in a different case and still resolves. With failIfExists TRUE, a
    // new target is copied normally.
    ASSERT_TRUE(CopyFileW(u"C:\\FROM\\tool.exe", u"C:\\to\\tool.exe", TRUE));
    EXPECT_EQ(ReadHost(machine.C("to/tool.exe")), "#!/bin/sh\nexit 7\n");
    // The copy keeps the source's mode bits and its modification time.
    EXPECT_EQ(fs::status(machine.C("to/tool.exe")).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::last_write_time(machine.C("to/tool.exe")),
              fs::last_write_time(machine.C("from/tool.exe")));
    // The copy still runs.
    EXPECT_EQ(RunTool(machine.C("to/tool.exe").string(), {}).exitCode, 7);

    // The rows cover an existing target with failIfExists set, a missing source, a missing target
    // folder, a folder as the target, and a target that is the source itself named in another
    // case.
    struct Case {
        std::u16string from, to;
        BOOL failIfExists;
        DWORD error;
    } cases[] = {
        {u"C:\\from\\tool.exe", u"C:\\to\\taken.exe", TRUE, ERROR_FILE_EXISTS},
        {u"C:\\from\\missing.exe", u"C:\\to\\new.exe", FALSE, ERROR_FILE_NOT_FOUND},
        {u"C:\\from\\tool.exe", u"C:\\nofolder\\tool.exe", FALSE, ERROR_PATH_NOT_FOUND},
        {u"C:\\from\\tool.exe", u"C:\\to\\folder", FALSE, ERROR_ACCESS_DENIED},
        {u"C:\\from\\tool.exe", u"C:\\from\\TOOL.EXE", FALSE, ERROR_SHARING_VIOLATION},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(CopyFileW(c.from.c_str(), c.to.c_str(), c.failIfExists))
            << layer::WideToUtf8(c.to);
        EXPECT_EQ(GetLastError(), c.error) << layer::WideToUtf8(c.to);
    }
    EXPECT_EQ(ReadHost(machine.C("to/taken.exe")), "old");
    EXPECT_EQ(ReadHost(machine.C("from/tool.exe")), "#!/bin/sh\nexit 7\n");

    // With failIfExists FALSE, the narrow call overwrites taken.exe, which also takes the source's
    // 0755 mode.
    ASSERT_TRUE(CopyFileA("C:\\from\\tool.exe", "C:\\to\\taken.exe", FALSE));
    EXPECT_EQ(ReadHost(machine.C("to/taken.exe")), "#!/bin/sh\nexit 7\n");
    EXPECT_EQ(fs::status(machine.C("to/taken.exe")).permissions(), fs::perms(0755));
}

}  // namespace
