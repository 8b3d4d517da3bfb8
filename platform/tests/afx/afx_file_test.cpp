// The framework's file class: open with sharing flags, length, read to the
// end, write, and the errors of a missing name or a folder.
#include "platform/afx/afx_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/calls/kernel/win_files.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadHost;
using testing_support::TempMachine;
using testing_support::WriteHost;

TEST(CFileClass, OpenLengthReadClose) {
    TempMachine machine;
    std::string text(3000, 'x');
    text += "end";
    WriteHost(machine.C("disk1/proj.txt"), text);
    fs::create_directory(machine.C("folder"));

    CFile file;
    ASSERT_TRUE(file.Open("C:\\DISK1\\proj.txt", CFile::modeRead | CFile::shareDenyWrite));
    EXPECT_EQ(file.GetLength(), ULONGLONG(3003));
    std::string got;
    char buf[1024];
    while (UINT n = file.Read(buf, sizeof buf))
        got.append(buf, n);
    EXPECT_EQ(got, text);
    EXPECT_EQ(file.Read(buf, sizeof buf), 0u);

    // Other readers that deny writing may join; a writer may not.
    CFile second;
    EXPECT_TRUE(second.Open("C:\\disk1\\proj.txt", CFile::modeRead | CFile::shareDenyWrite));
    CFile writer;
    EXPECT_FALSE(writer.Open("C:\\disk1\\proj.txt", CFile::modeWrite | CFile::shareDenyNone));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    file.Close();
    second.Close();
    EXPECT_TRUE(writer.Open("C:\\disk1\\proj.txt", CFile::modeWrite | CFile::shareDenyNone));
    EXPECT_TRUE(writer.Write("new", 3));
    writer.Close();
    EXPECT_EQ(ReadHost(machine.C("disk1/proj.txt")).substr(0, 4), "newx");

    EXPECT_FALSE(file.Open("C:\\disk1\\missing.txt", CFile::modeRead | CFile::shareDenyWrite));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(file.Open("C:\\folder", CFile::modeRead | CFile::shareDenyWrite));
    EXPECT_EQ(file.GetLength(), ULONGLONG(0));
    EXPECT_EQ(file.Read(buf, sizeof buf), 0u);

    {
        CFile created;
        ASSERT_TRUE(created.Open("C:\\made.txt", CFile::modeCreate | CFile::modeWrite));
        EXPECT_TRUE(created.Write("abc", 3));
    }  // the destructor closes it: an exclusive open works again
    CFile again;
    ASSERT_TRUE(again.Open("C:\\made.txt", CFile::modeReadWrite | CFile::shareExclusive));
    EXPECT_EQ(again.GetLength(), ULONGLONG(3));
}

}  // namespace
