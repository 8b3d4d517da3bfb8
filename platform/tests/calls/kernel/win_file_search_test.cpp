// Finding files by pattern: wildcards as the platform matches them, case
// ignored, a folder itself, a root without "." and "..", the errors, and
// each entry's details.
#include "platform/calls/kernel/win_file_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/calls/kernel/win_codepage.h"
#include "platform/calls/kernel/win_environment.h"
#include "platform/calls/kernel/win_files.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/scoped_folder.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedCurrentFolder;
using testing_support::TempMachine;
using testing_support::WriteHost;

// Collects every name the search returns, in the order FindFirstFileW and FindNextFileW give them.
// If the first call fails, it returns an empty list and stores that call's error. Otherwise it
// stores the error left by the last FindNextFileW, which the callers expect to be
// ERROR_NO_MORE_FILES. Passing no error pointer skips recording the error.
std::vector<std::string> FindAll(const std::u16string& pattern, DWORD* error = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        if (error)
            *error = GetLastError();
        return names;
    }
    // This is a do-while because FindFirstFileW has already filled data with the first entry, and
    // a plain while loop would drop it.
    do
        names.push_back(layer::WideToUtf8(data.cFileName));
    while (FindNextFileW(find, &data));
    if (error)
        *error = GetLastError();
    // Only the success path closes a handle, because a failed FindFirstFileW leaves nothing open.
    EXPECT_TRUE(FindClose(find));
    return names;
}

TEST(FindFiles, Patterns) {
    TempMachine machine;
    for (const char* name : {"b.TXT", "a.txt", "readme", "c.doc", "a.txt.bak"})
        WriteHost(machine.C(std::string("src/") + name), "x");
    fs::create_directory(machine.C("src/sub"));
    using V = std::vector<std::string>;
    // Each pattern lists the exact names expected, sorted, with "." and ".." first, so the order
    // of the listing is checked as well as the contents. For example, "*." matches only names
    // without a dot ("readme", "sub") plus "." and "..".
    struct Case {
        std::u16string pattern;
        V names;
    } cases[] = {
        {u"C:\\src\\*", V{".", "..", "a.txt", "a.txt.bak", "b.TXT", "c.doc", "readme", "sub"}},
        {u"C:\\src\\*.*", V{".", "..", "a.txt", "a.txt.bak", "b.TXT", "c.doc", "readme", "sub"}},
        {u"C:\\SRC\\*.txt", V{"a.txt", "b.TXT"}},
        {u"C:\\src\\?.TXT", V{"a.txt", "b.TXT"}},
        {u"C:\\src\\README", V{"readme"}},
        {u"C:\\src\\readme.*", V{"readme"}},
        {u"C:\\src\\*.", V{".", "..", "readme", "sub"}},
        {u"C:\\src\\a*", V{"a.txt", "a.txt.bak"}},
        {u"c:/src/sub", V{"sub"}},                         // the folder itself, not its contents
        {u"C:\\*", V{"Program Files", "src", "Windows"}},  // a root has no "." or ".."
    };
    // error starts at 0 so that a search which never sets the last error fails the second check.
    for (const Case& c : cases) {
        DWORD error = 0;
        EXPECT_EQ(FindAll(c.pattern, &error), c.names) << layer::WideToUtf8(c.pattern);
        EXPECT_EQ(error, DWORD(ERROR_NO_MORE_FILES)) << layer::WideToUtf8(c.pattern);
    }

    // A pattern that matches nothing, or a trailing backslash with no name, is not found. A
    // missing folder, or a file used as a folder, is a path not found. A wildcard in a folder part
    // is an invalid name.
    struct Failure {
        std::u16string pattern;
        DWORD error;
    } failures[] = {
        {u"C:\\src\\*.exe", ERROR_FILE_NOT_FOUND},  {u"C:\\src\\", ERROR_FILE_NOT_FOUND},
        {u"C:\\nofolder\\*", ERROR_PATH_NOT_FOUND}, {u"C:\\src\\a.txt\\*", ERROR_PATH_NOT_FOUND},
        {u"C:\\s*c\\*", ERROR_INVALID_NAME},
    };
    for (const Failure& f : failures) {
        DWORD error = 0;
        EXPECT_TRUE(FindAll(f.pattern, &error).empty()) << layer::WideToUtf8(f.pattern);
        EXPECT_EQ(error, f.error) << layer::WideToUtf8(f.pattern);
    }

    // Relative patterns resolve against the current folder set here. From sub, "..\\*.doc" reaches
    // src. "*" in the empty sub still lists "." and "..", unlike a root.
    ScopedCurrentFolder guard;
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\src\\sub"));
    EXPECT_EQ(FindAll(u"..\\*.doc"), V{"c.doc"});
    EXPECT_EQ(FindAll(u"*"), (V{".", ".."}));
}

TEST(FindFiles, EntryDetails) {
    TempMachine machine;
    WriteHost(machine.C("dir/five.bin"), "12345");
    fs::create_directory(machine.C("dir/inner"));
    // The first timespec uses UTIME_OMIT, so the access time is left alone. The second sets the
    // modification time to 1000000000 s plus 500 ns.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 500}};  // 2001-09-09T01:46:40Z
    ASSERT_EQ(utimensat(AT_FDCWD, machine.C("dir/five.bin").c_str(), times, 0), 0);

    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(u"C:\\dir\\five.bin", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, DWORD(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    // A FILETIME keeps its 64-bit count as two 32-bit halves, joined here as high << 32 | low.
    uint64_t written =
        (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    // A FILETIME counts 100 ns ticks since 1601, and 11644473600 is the number of seconds from
    // 1601 to the Unix epoch. The 500 ns become 5 ticks, so the expected value is (1000000000 +
    // 11644473600) * 10000000 + 5.
    EXPECT_EQ(written, (1000000000ull + 11644473600ull) * 10000000ull + 5);
    EXPECT_EQ(data.cAlternateFileName[0], 0);
    // An exact name matches one entry only, so the next call reports no more files.
    EXPECT_FALSE(FindNextFileW(find, &data));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));
    // Closing the same handle a second time fails with ERROR_INVALID_HANDLE, which shows the first
    // close released it.
    EXPECT_FALSE(FindClose(find));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    WIN32_FIND_DATAA narrow;
    // Naming a folder exactly returns the folder itself as the single entry, also through the
    // narrow call.
    find = FindFirstFileA("C:\\dir\\inner", &narrow);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(narrow.cFileName, "inner");
    EXPECT_EQ(narrow.dwFileAttributes, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    FindClose(find);
}

}  // namespace
