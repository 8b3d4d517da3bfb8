// Tests of src3/ini.h.
#include "src3/ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_machine.h"

namespace {

using testing_support::TempMachine;

// Binary mode writes the bytes untouched, so line ends and zero bytes in the cases reach the file
// as given.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// An SIni loaded from `bytes` through a real file on drive C:.
class LoadedIni {
  public:
    // The file is loaded from drive C: with the same count SBuf.LoadText takes, which the SBuf
    // tests show as two zero bytes after the text.
    explicit LoadedIni(const std::string& bytes) {
        WriteFile(machine_.C("probe.txt"), bytes);
        loaded_ = ini_.LoadText(u"C:\\probe.txt", 2);
    }
    SIni& ini() { return ini_; }
    bool loaded() const { return loaded_; }
    TempMachine& machine() { return machine_; }

  private:
    TempMachine machine_;
    SIni ini_;
    bool loaded_ = false;
};

// Capacity rounds up to a multiple of 1024: 1 gives 1024, 1025 gives 2048 and 5000 gives 5120.
// Zero and negative sizes free the block and leave data null.
TEST(SBuf, ResizeKeepsCapacityInSteps) {
    struct Case {
        int32_t size, capacity;
    } cases[] = {{0, 0}, {1, 1024}, {1024, 1024}, {1025, 2048}, {5000, 5120}, {-3, 0}};
    SBuf buf;
    for (const Case& c : cases) {
        buf.Resize(c.size);
        EXPECT_EQ(buf.capacity, c.capacity) << c.size;
        EXPECT_EQ(buf.data == nullptr, c.capacity == 0);
    }
    buf.Resize(10);
    BYTE* block = buf.data;
    buf.Resize(1000);  // same capacity: the block stays
    EXPECT_EQ(buf.data, block);
    buf.Free();
    EXPECT_EQ(buf.data, nullptr);
    EXPECT_EQ(buf.size, 0);
}

// The name matches without regard to case, and size is the file's five bytes plus two zeros. A
// failed load leaves the old block and size in place, and an empty file loads as the two zeros
// alone.
TEST(SBuf, LoadReadsTheWholeFileAndAFailureChangesNothing) {
    TempMachine machine;
    WriteFile(machine.C("a.txt"), "hello");
    SBuf buf;
    ASSERT_TRUE(buf.LoadText(u"C:\\A.TXT", 2));
    EXPECT_EQ(buf.size, 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data), 7), std::string("hello\0\0", 7));

    BYTE* before = buf.data;
    EXPECT_FALSE(buf.LoadText(u"C:\\missing.txt", 2));
    EXPECT_FALSE(buf.LoadText(u"C:\\", 2));  // a folder
    EXPECT_EQ(buf.data, before);
    EXPECT_EQ(buf.size, 7);

    WriteFile(machine.C("empty.txt"), "");
    ASSERT_TRUE(buf.LoadText(u"C:\\empty.txt", 2));
    EXPECT_EQ(buf.size, 2);
    EXPECT_EQ(buf.data[0], 0);
}

TEST(SBuf, AFileShorterThanItsLengthIsNotLoaded) {
    // Kernel attribute files report a length of a page and hold a few bytes:
    // the read comes up short, as for a file that shrinks while it is read.
    const char* host = "/sys/kernel/mm/transparent_hugepage/enabled";
    std::error_code ec;
    // Skipped where the host has no such file with the expected length.
    if (std::filesystem::file_size(host, ec) != 4096)
        GTEST_SKIP() << "no short kernel file here";
    TempMachine machine;
    WriteFile(machine.C("a.txt"), "old text");
    SBuf buf;
    ASSERT_TRUE(buf.LoadText(u"C:\\a.txt", 2));
    // The host file is reached through drive Z:. The short read fails and leaves the old text.
    EXPECT_FALSE(buf.LoadText(u"Z:\\sys\\kernel\\mm\\transparent_hugepage\\enabled", 2));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data)), "old text");
}

// Per the table, names and keys match without regard to case, and a value runs from "=" to the
// line end with blanks kept. A header counts only at the start of a line, only the first section
// with the name is searched, and a line opening with blanks and "[" ends it. The first matching
// key wins, and a blank before "=" is no match. A lone CR ends a value but not a line, and a zero
// byte ends the text.
TEST(SIni, LookupsFollowTheTextRules) {
    struct Case {
        const char* name;
        std::string text;
        const char* section;
        const char* key;
        bool found;
        std::string value;
    } cases[] = {
        {"crlf", "[Proj]\r\nName=Kestrand\r\nVersion=1.0.0.1\r\n", "Proj", "Version", true,
         "1.0.0.1"},
        {"lf", "[Proj]\nName=Kestrand\n", "Proj", "Name", true, "Kestrand"},
        {"no final line end", "[Proj]\nName=Kestrand", "Proj", "Name", true, "Kestrand"},
        {"case ignored", "[Language Id]\nNAME=x\n", "language id", "name", true, "x"},
        {"blank before =", "[P]\nName =x\nName= y \n", "P", "Name", true, " y "},
        {"empty value", "[P]\nName=\nName=z\n", "P", "Name", true, ""},
        {"indented key", "[P]\n \t Name=v\n", "P", "Name", true, "v"},
        {"longer key first", "[P]\nNameLong=1\nName=2\n", "P", "Name", true, "2"},
        {"first key wins", "[P]\nk=1\nk=2\n", "P", "k", true, "1"},
        {"first section wins", "[P]\na=1\n[P]\nk=2\n", "P", "k", false, ""},
        {"indented header is no header", " [P]\nk=1\n", "P", "k", false, ""},
        {"indented [ ends the body", "[P]\n  [Q]\nk=1\n", "P", "k", false, ""},
        {"header is the last line", "[A]\nk=1\n[P]", "P", "k", false, ""},
        {"header with trailing text", "[P] comment\nk=1\n", "P", "k", true, "1"},
        {"name must meet ]", "[Proj2]\nk=1\n", "Proj", "k", false, ""},
        {"unclosed header", "[P\nk=1\n", "P", "k", false, ""},
        {"key without =", "[P]\nk\nk=v\n", "P", "k", true, "v"},
        {"blank lines", "[P]\n\n\r\n\nk=v\n", "P", "k", true, "v"},
        {"cr only lines", "[P]\rk=v\r", "P", "k", false, ""},
        {"zero byte ends the text", std::string("[P]\nk", 5) + std::string("\0=v\n", 4), "P", "k",
         false, ""},
        {"binary bytes", "\xff\xfe\x01[\n[P]\n\x80=\x81\nk=\x90\x91\n", "P", "k", true, "\x90\x91"},
        {"utf-16", std::string("[\0P\0]\0\n\0k\0=\0v\0", 14), "P", "k", false, ""},
        {"empty file", "", "P", "k", false, ""},
        {"value stops at cr", "[P]\nk=a\rb\n", "P", "k", true, "a"},
    };
    for (const Case& c : cases) {
        LoadedIni file(c.text);
        ASSERT_TRUE(file.loaded()) << c.name;
        // A miss must leave the output as it was, which "unchanged" checks.
        SStrA out("unchanged");
        EXPECT_EQ(file.ini().GetString(out, c.section, c.key, nullptr), c.found) << c.name;
        EXPECT_EQ(std::string(out.Text()), c.found ? c.value : "unchanged") << c.name;
    }
}

TEST(SIni, FindSectionGivesTheBody) {
    LoadedIni file("[Proj]\r\nName=K\r\n[Language Id]\r\nTCH 0404 x\r\n");
    // Points just past the header line, into the loaded text. A missing name gives null, as does
    // an SIni with nothing loaded.
    const char* body = file.ini().FindSection("language id");
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body, "TCH 0404 x\r\n");
    EXPECT_EQ(file.ini().FindSection("Missing"), nullptr);
    SIni empty;
    EXPECT_EQ(empty.FindSection("Proj"), nullptr);
    SStrA out("kept");
    EXPECT_FALSE(empty.GetString(out, "Proj", "Name", nullptr));
    EXPECT_STREQ(out.Text(), "kept");
}

TEST(SIni, DefaultsAndWideValues) {
    LoadedIni file("[String]\nEnable=Aktivieren \x84\n");
    SStrA narrow("kept");
    // A missing key with a default stores the default yet still returns false; with a null default
    // the output keeps its text.
    EXPECT_FALSE(file.ini().GetString(narrow, "String", "Missing", "Kestrand"));
    EXPECT_STREQ(narrow.Text(), "Kestrand");
    SStrW wide(u"kept");
    EXPECT_FALSE(file.ini().GetStringW(wide, "String", "Missing", nullptr));
    EXPECT_EQ(std::u16string(wide.Text()), u"kept");
    EXPECT_FALSE(file.ini().GetStringW(wide, "String", "Cancel", "Cancel"));
    EXPECT_EQ(std::u16string(wide.Text()), u"Cancel");
    // Code page 437 of the 0409 machine: 0x84 is a-umlaut.
    EXPECT_TRUE(file.ini().GetStringW(wide, "String", "Enable", "Enable"));
    EXPECT_EQ(std::u16string(wide.Text()), u"Aktivieren \u00e4");
}

// A 5 MiB line before the section and a 70000-byte last value with no line end both load and read
// in full.
TEST(SIni, LargeFilesAndLongLines) {
    std::string big = "[Other]\n" + std::string(5 << 20, 'x') + "\n[P]\n";
    for (int i = 0; i < 1000; ++i)
        big += "key" + std::to_string(i) + "=" + std::string(3000, 'v') + "\n";
    big += "last=" + std::string(70000, 'L');
    LoadedIni file(big);
    ASSERT_TRUE(file.loaded());
    SStrA out;
    EXPECT_TRUE(file.ini().GetString(out, "P", "last", nullptr));
    EXPECT_EQ(out.Length(), 70000);
    EXPECT_TRUE(file.ini().GetString(out, "P", "key999", nullptr));
    EXPECT_EQ(out.Length(), 3000);
}

}  // namespace
