// Tests of platform/calls/kernel/win_files.h.
#include "platform/calls/kernel/win_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/afx/afx_file.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/calls/kernel/win_environment.h"
#include "platform/calls/kernel/win_file_copy.h"
#include "platform/calls/kernel/win_file_search.h"
#include "platform/calls/kernel/win_folders.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/scoped_folder.h"
#include "tests/support/temp_machine.h"

// environ is passed to posix_spawn so the child gets this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::BinPath;
using testing_support::ReadHost;
using testing_support::RunTool;
using testing_support::ScopedCurrentFolder;
using testing_support::TempMachine;
using testing_support::WriteHost;

// W converts UTF-8 test strings to the UTF-16 the wide calls take.
std::u16string W(const std::string& utf8) {
    return layer::Utf8ToWide(utf8);
}

// Calls CreateFileW with no security attributes and no template. Without a disposition, it opens
// only a file that already exists.
HANDLE Open(const std::u16string& name, DWORD access, DWORD share,
            DWORD disposition = OPEN_EXISTING) {
    return CreateFileW(name.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Reads until ReadFile fails or returns 0 bytes, which marks the end of the file. With a 7-byte
// buffer, a 9-byte file takes reads of 7, then 2, then 0.
std::string ReadAll(HANDLE file) {
    std::string out;
    char buf[7];  // small, so that reads take several rounds
    DWORD got = 0;
    while (ReadFile(file, buf, sizeof buf, &got, nullptr) && got > 0)
        out.append(buf, got);
    return out;
}

// ---- names and attributes ----

TEST(FileNames, FoundWithoutRegardToCase) {
    TempMachine machine;
    WriteHost(machine.C("disk1/str_us.txt"), "[String]\n");
    EXPECT_EQ(GetFileAttributesW(u"C:\\DISK1\\STR_US.TXT"), DWORD(FILE_ATTRIBUTE_NORMAL));
    // Forward slashes and any mix of case still reach the same host file.
    HANDLE file = Open(u"c:/Disk1/Str_Us.Txt", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll(file), "[String]\n");
    CloseHandle(file);

    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(u"C:\\disk1\\STR_US.TXT", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(data.cFileName), u"str_us.txt");  // as the disk spells it
    FindClose(find);
}

TEST(FileAttributes, OfFilesFoldersAndMissingNames) {
    TempMachine machine;
    WriteHost(machine.C("dir/file.txt"), "x");
    WriteHost(machine.C("dir/locked.txt"), "x");
    // Taking away every write bit makes the host file read-only, which the cases expect to show as
    // FILE_ATTRIBUTE_READONLY.
    fs::permissions(machine.C("dir/locked.txt"), fs::perms::owner_read | fs::perms::group_read);
    ScopedCurrentFolder guard;
    // The relative cases resolve against C:\dir.
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\dir"));
    struct Case {
        std::u16string path;
        DWORD attributes;
        DWORD error;
    } cases[] = {
        {u"C:\\dir\\file.txt", FILE_ATTRIBUTE_NORMAL, 0},
        {u"file.txt", FILE_ATTRIBUTE_NORMAL, 0},  // relative to the current folder
        {u"..\\DIR\\.\\file.txt", FILE_ATTRIBUTE_NORMAL, 0},
        {u"C:\\dir", FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"C:\\dir\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"C:\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"C:\\dir\\locked.txt", FILE_ATTRIBUTE_READONLY, 0},
        {u"C:\\dir\\missing.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {u"C:\\nofolder\\file.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {u"C:\\dir\\file.txt\\inner.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {u"Q:\\anything", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},  // unmapped drive
        {u"C:\\dir\\f*.txt", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
        {u"C:\\dir\\a:b", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
        {u"", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    // The last error is cleared before each case so a stale value cannot match. It is checked only
    // where the case expects an error.
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(c.path.c_str()), c.attributes) << layer::WideToUtf8(c.path);
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error) << layer::WideToUtf8(c.path);
        }
    }
}

// ---- folders ----

TEST(RemoveAndDelete, FilesAndFolders) {
    TempMachine machine;
    WriteHost(machine.C("full/file.txt"), "x");
    WriteHost(machine.C("gone.txt"), "x");
    WriteHost(machine.C("locked.txt"), "x");
    fs::permissions(machine.C("locked.txt"), fs::perms::owner_read);
    fs::create_directory(machine.C("empty"));
    // Both calls find their targets regardless of case, and the host entries disappear.
    EXPECT_TRUE(DeleteFileW(u"C:\\GONE.TXT"));
    EXPECT_FALSE(fs::exists(machine.C("gone.txt")));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\Empty"));
    EXPECT_FALSE(fs::exists(machine.C("empty")));

    // Some cases depend on the calls above having run first: gone.txt is already deleted, and
    // empty is already removed, so each now reports not found.
    struct Case {
        BOOL (*call)(LPCWSTR);
        std::u16string path;
        DWORD error;
    } cases[] = {
        {DeleteFileW, u"C:\\gone.txt", ERROR_FILE_NOT_FOUND},
        {DeleteFileW, u"C:\\nofolder\\x.txt", ERROR_PATH_NOT_FOUND},
        {DeleteFileW, u"C:\\full", ERROR_ACCESS_DENIED},
        {DeleteFileW, u"C:\\locked.txt", ERROR_ACCESS_DENIED},  // read-only, even for root
        {RemoveDirectoryW, u"C:\\full", ERROR_DIR_NOT_EMPTY},
        {RemoveDirectoryW, u"C:\\full\\file.txt", ERROR_DIRECTORY},
        {RemoveDirectoryW, u"C:\\empty", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.call(c.path.c_str())) << layer::WideToUtf8(c.path);
        EXPECT_EQ(GetLastError(), c.error) << layer::WideToUtf8(c.path);
    }
    // None of the refused calls removed anything.
    EXPECT_TRUE(fs::exists(machine.C("full/file.txt")));
    EXPECT_TRUE(fs::exists(machine.C("locked.txt")));
}

// ---- opening, reading, writing ----

TEST(CreateFile, Dispositions) {
    TempMachine machine;
    // The cases show that CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed but leave
    // ERROR_ALREADY_EXISTS. Every other success leaves the last error at 0.
    struct Case {
        const char* name;
        bool exists;
        DWORD access;
        DWORD disposition;
        bool ok;
        DWORD error;        // the last error, after success too
        const char* after;  // content afterwards; null: no such file
    } cases[] = {
        {"CREATE_NEW new", false, GENERIC_WRITE, CREATE_NEW, true, 0, ""},
        {"CREATE_NEW existing", true, GENERIC_WRITE, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
        {"CREATE_ALWAYS new", false, GENERIC_WRITE, CREATE_ALWAYS, true, 0, ""},
        {"CREATE_ALWAYS existing", true, GENERIC_WRITE, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS,
         ""},
        {"OPEN_EXISTING new", false, GENERIC_READ, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND,
         nullptr},
        {"OPEN_EXISTING existing", true, GENERIC_READ, OPEN_EXISTING, true, 0, "old"},
        {"OPEN_ALWAYS new", false, GENERIC_WRITE, OPEN_ALWAYS, true, 0, ""},
        {"OPEN_ALWAYS existing", true, GENERIC_WRITE, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS,
         "old"},
        {"TRUNCATE_EXISTING existing", true, GENERIC_WRITE, TRUNCATE_EXISTING, true, 0, ""},
        {"TRUNCATE_EXISTING new", false, GENERIC_WRITE, TRUNCATE_EXISTING, false,
         ERROR_FILE_NOT_FOUND, nullptr},
        {"TRUNCATE_EXISTING read only", true, GENERIC_READ, TRUNCATE_EXISTING, false,
         ERROR_INVALID_PARAMETER, "old"},
        {"no such disposition", true, GENERIC_READ, 9, false, ERROR_INVALID_PARAMETER, "old"},
    };
    for (const Case& c : cases) {
        // Each case starts fresh: the host file is removed, then written with "old" only when the
        // case wants it to exist.
        fs::path host = machine.C("f.txt");
        fs::remove(host);
        if (c.exists)
            WriteHost(host, "old");
        // 1234 seeds the last error so that a success which leaves it untouched fails the check,
        // since every case names an exact value, 0 included.
        SetLastError(1234);
        HANDLE file = Open(u"C:\\f.txt", c.access, 0, c.disposition);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.ok) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        // A null after means the call must not have created the file.
        if (c.after)
            EXPECT_EQ(ReadHost(host), c.after) << c.name;
        else
            EXPECT_FALSE(fs::exists(host)) << c.name;
    }
}

TEST(CreateFile, RefusesFoldersReadOnlyFilesAndMissingFolders) {
    TempMachine machine;
    fs::create_directory(machine.C("dir"));
    WriteHost(machine.C("ro.txt"), "keep");
    fs::permissions(machine.C("ro.txt"), fs::perms::owner_read);
    struct Case {
        std::u16string path;
        DWORD access;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {u"C:\\dir", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {u"C:\\dir", GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
        {u"C:\\ro.txt", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {u"C:\\ro.txt", GENERIC_READ, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
        {u"C:\\nofolder\\new.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {u"C:\\ro.txt\\new.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {u"C:\\bad|name.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
    };
    // The last error is cleared so each expected code must come from this call.
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(Open(c.path, c.access, 0, c.disposition), INVALID_HANDLE_VALUE)
            << layer::WideToUtf8(c.path);
        EXPECT_EQ(GetLastError(), c.error) << layer::WideToUtf8(c.path);
    }
    // The refused CREATE_ALWAYS did not truncate the read-only file.
    EXPECT_EQ(ReadHost(machine.C("ro.txt")), "keep");
    HANDLE ro = Open(u"C:\\ro.txt", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_NE(ro, INVALID_HANDLE_VALUE);  // reading it is fine
    CloseHandle(ro);
}

TEST(ReadWrite, RoundTripAndSize) {
    TempMachine machine;
    HANDLE file = Open(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, "hello world", 11, &done, nullptr));
    EXPECT_EQ(done, 11u);
    // high is seeded with 99 so the test can see that GetFileSize writes the high half.
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(file, &high), 11u);
    EXPECT_EQ(high, 0u);

    // At the end a read succeeds with nothing.
    char buf[16] = {};
    // The same handle is still positioned after the 11 written bytes, so this read hits the end at
    // once.
    ASSERT_TRUE(ReadFile(file, buf, sizeof buf, &done, nullptr));
    EXPECT_EQ(done, 0u);
    CloseHandle(file);
    EXPECT_EQ(ReadHost(machine.C("data.bin")), "hello world");

    // Each handle keeps to its access.
    HANDLE reader = Open(u"C:\\data.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE writer = Open(u"C:\\data.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // A new handle starts at offset 0, whatever other handles have done.
    ASSERT_TRUE(ReadFile(reader, buf, sizeof buf, &done, nullptr));
    EXPECT_EQ(std::string(buf, done), "hello world");
    EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ReadFile(writer, buf, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(reader);
    CloseHandle(writer);

    // Closed handles are gone.
    EXPECT_FALSE(ReadFile(reader, buf, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    // On a closed handle, GetFileSize returns INVALID_FILE_SIZE rather than a size.
    EXPECT_EQ(GetFileSize(writer, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// ---- sharing ----

TEST(Sharing, BetweenHandlesOfOneProcess) {
    TempMachine machine;
    WriteHost(machine.C("shared.txt"), "content");
    const DWORD R = GENERIC_READ, Wr = GENERIC_WRITE;
    const DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
    // The cases check that a second open succeeds only when its share mode allows the first
    // handle's access and the first handle's share mode allows its access. For example, "deny-read
    // after a reader" fails because the second share lacks read while the first handle reads. An
    // access of 0 asks for nothing, so it cannot conflict.
    struct Case {
        const char* name;
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool secondOk;
    } cases[] = {
        {"deny-write readers together", R, SR, R, SR, true},
        {"writer after deny-write", R, SR, Wr, SR | SW, false},
        {"reader-writer after deny-write", R, SR, R | Wr, SR | SW, false},
        {"deny-write after a writer", Wr, SR | SW, R, SR, false},
        {"exclusive holder", R, 0, R, SR | SW, false},
        {"sharing everything", R | Wr, SR | SW, R | Wr, SR | SW, true},
        {"deny-read after a reader", R, SR | SW, Wr, SW, false},
        {"no access at all never conflicts", R, 0, 0, SR | SW, true},
    };
    for (const Case& c : cases) {
        HANDLE first = Open(u"C:\\shared.txt", c.firstAccess, c.firstShare);
        ASSERT_NE(first, INVALID_HANDLE_VALUE) << c.name;
        SetLastError(0);
        // The name is spelled in upper case, so the conflict follows the file, not the spelling.
        HANDLE second = Open(u"C:\\SHARED.TXT", c.secondAccess, c.secondShare);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOk) << c.name;
        if (second == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION)) << c.name;
        else
            CloseHandle(second);
        // Once the first handle is closed, the same second open must succeed, which shows the
        // conflict came from that handle alone.
        CloseHandle(first);
        // Closing the holder frees the file.
        second = Open(u"C:\\shared.txt", c.secondAccess, c.secondShare);
        EXPECT_NE(second, INVALID_HANDLE_VALUE) << c.name;
        CloseHandle(second);
    }
}

TEST(Sharing, DenyWriteHolderKeepsOverwritesCopiesAndDeletesOut) {
    TempMachine machine;
    WriteHost(machine.C("held.txt"), "original");
    WriteHost(machine.C("other.txt"), "other");
    HANDLE holder = Open(u"C:\\held.txt", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    // CREATE_ALWAYS truncates, so it is refused against the deny-write holder even though it asks
    // only for GENERIC_READ. The overwriting copy and the delete below are refused the same way.
    EXPECT_EQ(
        Open(u"C:\\held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(CopyFileW(u"C:\\other.txt", u"C:\\held.txt", FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(u"C:\\held.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ReadHost(machine.C("held.txt")), "original");
    // Copying it elsewhere only reads it.
    EXPECT_TRUE(CopyFileW(u"C:\\held.txt", u"C:\\copy.txt", FALSE));
    CloseHandle(holder);
    EXPECT_TRUE(DeleteFileW(u"C:\\held.txt"));
}

// A pid of -1 means the child was not started. A descriptor of -1 means that pipe was never made.
struct Holder {
    pid_t pid = -1;
    int input = -1;   // the holder's standard input: closing it releases the file
    int output = -1;  // what it prints
};

// Starts share_probe holding `file` and waits (with a deadline) until it says so.
Holder StartHolder(const std::string& file) {
    // Both pipes are opened close-on-exec. dup2 onto descriptors 0 and 1 clears that flag on the
    // copies, so the child keeps only its stdin and stdout. The function returns without waiting
    // for the child.
    Holder h;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return h;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string path = BinPath("share_probe");
    std::vector<std::string> args = {path, "hold", file};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // If spawning fails, pid is set back to -1, which the caller's pid > 0 check catches.
    if (posix_spawn(&h.pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        h.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so each side sees end-of-file once the other side's
    // descriptor closes.
    close(in[0]);
    close(out[1]);
    h.input = in[1];
    h.output = out[0];
    return h;
}

// Reads one byte at a time, so nothing past the newline is consumed. It stops at a newline, when
// the deadline passes, when poll times out or fails, or when a read does not return 1 byte. It
// returns whatever it has read, which includes the newline only if one was reached.
std::string ReadLineWithin(int fd, std::chrono::milliseconds deadline) {
    std::string line;
    auto end = std::chrono::steady_clock::now() + deadline;
    while (line.find('\n') == std::string::npos) {
        // The time left is recomputed each round, so the whole line is bounded by the deadline
        // rather than each byte.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char c;
        if (read(fd, &c, 1) != 1)
            break;
        line += c;
    }
    return line;
}

TEST(Sharing, AcrossProcesses) {
    TempMachine machine;
    WriteHost(machine.C("proj.txt"), "[Proj]\n");

    // A child holds the file deny-write: this process cannot write it.
    Holder holder = StartHolder("C:\\PROJ.TXT");
    ASSERT_GT(holder.pid, 0);
    // The checks wait for the child's "held" line, so they run while the child holds the file.
    ASSERT_EQ(ReadLineWithin(holder.output, std::chrono::seconds(30)), "held\n");
    EXPECT_EQ(Open(u"C:\\proj.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    HANDLE reader = Open(u"C:\\proj.txt", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);  // other deny-write readers are fine
    CloseHandle(reader);
    // A holder that is killed leaves nothing locked behind.
    kill(holder.pid, SIGKILL);
    int status = 0;
    waitpid(holder.pid, &status, 0);
    close(holder.input);
    close(holder.output);
    HANDLE writer = Open(u"C:\\proj.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);

    // This process holds it deny-write: a child cannot write it, until it is closed.
    CFile file;
    ASSERT_TRUE(file.Open("C:\\proj.txt", CFile::modeRead | CFile::shareDenyWrite));
    auto refused = RunTool("share_probe", {"write", "C:\\proj.txt"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "error 32\n");
    file.Close();
    auto allowed = RunTool("share_probe", {"write", "C:\\proj.txt"});
    EXPECT_EQ(allowed.exitCode, 0);
    EXPECT_EQ(allowed.out, "ok\n");
}

// ---- families and code pages ----

TEST(Families, WideCallsFailOn9xWhileNarrowCallsWork) {
    // On this machine every wide call in the list must fail with ERROR_CALL_NOT_IMPLEMENTED and
    // change nothing, while the narrow versions below do the same work successfully.
    TempMachine machine(testing_support::Family9x());
    WriteHost(machine.C("dir/file.txt"), "abc");
    WIN32_FIND_DATAW wide;
    // Lambdas without captures convert to plain function pointers. The data pointer lets the
    // FindFirstFileW case write into wide.
    struct Call {
        const char* name;
        bool (*failed)(WIN32_FIND_DATAW*);
    } calls[] = {
        {"GetFileAttributesW",
         [](WIN32_FIND_DATAW*) {
             return GetFileAttributesW(u"C:\\dir") == INVALID_FILE_ATTRIBUTES;
         }},
        {"CreateDirectoryW",
         [](WIN32_FIND_DATAW*) { return !CreateDirectoryW(u"C:\\n", nullptr); }},
        {"RemoveDirectoryW", [](WIN32_FIND_DATAW*) { return !RemoveDirectoryW(u"C:\\dir"); }},
        {"DeleteFileW", [](WIN32_FIND_DATAW*) { return !DeleteFileW(u"C:\\dir\\file.txt"); }},
        {"CreateFileW",
         [](WIN32_FIND_DATAW*) {
             return Open(u"C:\\dir\\file.txt", GENERIC_READ, FILE_SHARE_READ) ==
                    INVALID_HANDLE_VALUE;
         }},
        {"FindFirstFileW",
         [](WIN32_FIND_DATAW* d) {
             return FindFirstFileW(u"C:\\dir\\*", d) == INVALID_HANDLE_VALUE;
         }},
        {"CopyFileW",
         [](WIN32_FIND_DATAW*) {
             return !CopyFileW(u"C:\\dir\\file.txt", u"C:\\dir\\copy.txt", FALSE);
         }},
    };
    for (const Call& c : calls) {
        SetLastError(0);
        EXPECT_TRUE(c.failed(&wide)) << c.name;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED)) << c.name;
    }
    EXPECT_TRUE(fs::exists(machine.C("dir/file.txt")));

    EXPECT_EQ(GetFileAttributesA("C:\\DIR"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_TRUE(CreateDirectoryA("C:\\new", nullptr));
    // TRUE refuses to overwrite an existing target, and copy.txt does not exist yet.
    EXPECT_TRUE(CopyFileA("C:\\dir\\file.txt", "C:\\new\\copy.txt", TRUE));
    HANDLE file = CreateFileA("C:\\new\\copy.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll(file), "abc");
    CloseHandle(file);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA("C:\\new\\*.txt", &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(found.cFileName, "copy.txt");
    // A handle from FindFirstFileA is still refused by FindNextFileW on this family, while
    // FindClose accepts it.
    EXPECT_FALSE(FindNextFileW(find, &wide));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_TRUE(FindClose(find));
    EXPECT_TRUE(DeleteFileA("C:\\new\\copy.txt"));
    EXPECT_TRUE(RemoveDirectoryA("C:\\new"));
}

TEST(Families, NarrowNamesAreInTheAnsiCodePage) {
    // The narrow string in the first case is split after its escapes, because a hex escape
    // followed directly by "e" would absorb it.
    struct Case {
        uint16_t lang;
        std::string narrow;  // "Grüße" or a Japanese name, as that code page writes it
        std::string utf8;
    } cases[] = {
        {0x0407,
         "Gr\xFC\xDF"
         "e.txt",
         "Grüße.txt"},
        {0x0411, "\x83\x65\x83\x58\x83\x67.txt", "テスト.txt"},
    };
    // Each case builds a new machine with its own language. A name created through the narrow call
    // lands on the host as UTF-8, is found by the wide call under its UTF-16 form, and comes back
    // from the narrow search in its original bytes.
    for (const Case& c : cases) {
        TempMachine machine(testing_support::FamilyNt(c.lang));
        std::string path = "C:\\" + c.narrow;
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.utf8;
        CloseHandle(file);
        EXPECT_TRUE(fs::exists(machine.C(c.utf8))) << c.utf8;
        EXPECT_EQ(GetFileAttributesW((u"C:\\" + W(c.utf8)).c_str()), DWORD(FILE_ATTRIBUTE_NORMAL));
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA("C:\\*.txt", &found);
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        EXPECT_EQ(std::string(found.cFileName), c.narrow);
        FindClose(find);
    }
}

// ---- long paths ----

// A drive path of exactly `length` characters below C:\long (folders made on the host).
std::u16string PathOfLength(const TempMachine& machine, size_t length) {
    // Adds 100-character folders while one more folder, a separator and a 12-character name would
    // still fit. It then pads the final name with 'n' to reach exactly length. For 247: 7 grows to
    // 108, then 209, where 209 + 114 is not below 247, so the name has 247 - 210 = 37 characters.
    // Every case in this file ends at the same 209-character folder, so create_directories makes
    // it once.
    std::u16string path = u"C:\\long";
    fs::path host = machine.C("long");
    while (path.size() + 1 + 100 + 1 + 12 < length) {  // room for one more folder and a name
        std::string folder(100, 'd');
        path += u"\\";
        path += W(folder);
        host /= folder;
    }
    // Only the folders are created on the host. The final name is left for the call under test.
    fs::create_directories(host);
    path += u"\\";
    path += std::u16string(length - path.size(), u'n');
    return path;
}

TEST(LongPaths, LimitsNearMaxPath) {
    TempMachine machine;
    struct Case {
        size_t length;
        bool fileOk;
        bool folderOk;
    } cases[] = {
        {247, true, true},
        {248, true, false},  // a new folder leaves room for an 8.3 name
        {259, true, false},
        {260, false, false},  // MAX_PATH counts the terminator
    };
    for (const Case& c : cases) {
        std::u16string path = PathOfLength(machine, c.length);
        ASSERT_EQ(path.size(), c.length);
        // Per the cases, a file path may have up to 259 characters and a folder path up to 247.
        HANDLE file = Open(path, GENERIC_WRITE, 0, CREATE_NEW);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.fileOk) << c.length;
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            EXPECT_EQ(GetFileAttributesW(path.c_str()), DWORD(FILE_ATTRIBUTE_NORMAL));
            WIN32_FIND_DATAW found;  // found, and alone
            HANDLE find = FindFirstFileW(path.c_str(), &found);
            EXPECT_NE(find, INVALID_HANDLE_VALUE) << c.length;
            EXPECT_FALSE(FindNextFileW(find, &found)) << c.length;
            FindClose(find);
            // Each created file is deleted so the folder is empty again before the next case.
            EXPECT_TRUE(DeleteFileW(path.c_str()));
        } else {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE)) << c.length;
        }
        SetLastError(0);
        EXPECT_EQ(CreateDirectoryW(path.c_str(), nullptr), c.folderOk ? TRUE : FALSE) << c.length;
        if (!c.folderOk) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE)) << c.length;
        }
        // This removal is unconditional and its result ignored. It undoes a folder only when one
        // was made.
        RemoveDirectoryW(path.c_str());
    }

    // A relative name counts with the current folder in front of it.
    std::u16string full = PathOfLength(machine, 260);
    size_t cut = full.find_last_of(u'\\');
    ScopedCurrentFolder guard;
    ASSERT_TRUE(SetCurrentDirectoryW(full.substr(0, cut).c_str()));
    EXPECT_EQ(Open(full.substr(cut + 1), GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE));
    HANDLE shorter = Open(full.substr(cut + 2), GENERIC_WRITE, 0, CREATE_NEW);
    EXPECT_NE(shorter, INVALID_HANDLE_VALUE);
    CloseHandle(shorter);
}

}  // namespace
