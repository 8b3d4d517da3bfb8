// Tests of src3/registry.h.
#include "src3/registry.h"

#include <gtest/gtest.h>

#include <string>

#include "src3/family.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::TempMachine;

// The same key path in both widths, so the wide helpers and the narrow calls (including the raw
// ones in StoredSize) reach one key.
const WCHAR CURRENT_VERSION[] = u"Software\\Microsoft\\Windows\\CurrentVersion";
const char CURRENT_VERSION_A[] = "Software\\Microsoft\\Windows\\CurrentVersion";

// A temporary machine of one family, with the family asked afresh.
class FamilyMachine {
  public:
    // The family is refreshed only after machine_ exists, so SIsWin9x and the by-family helpers
    // answer for this machine and not from a family read for an earlier one.
    explicit FamilyMachine(bool is9x)
        : machine_(is9x ? testing_support::Family9x() : testing_support::FamilyNt()) {
        SRefreshFamily();
    }
    ~FamilyMachine() { SRefreshFamily(); }

  private:
    TempMachine machine_;
};

// Copies exactly Length() units, so the comparison checks the stored length rather than stopping
// at an embedded zero.
std::u16string W(const SStrW& s) {
    return std::u16string(s.Text(), static_cast<size_t>(s.Length()));
}

// Bypasses the helpers to store any type and byte count; a failed ASSERT here returns from this
// function only, and the calling test runs on.
void SetRaw(HKEY root, const char* subKey, const char* name, DWORD type, const void* data,
            DWORD size) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(root, subKey, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Asks only for the size, with no data buffer, so the result is the byte count as stored,
// terminator included; 0 when the key cannot be opened or the query fails.
DWORD StoredSize(bool wide, const char* subKey, const char* name) {
    HKEY key;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, subKey, &key) != ERROR_SUCCESS)
        return 0;
    DWORD size = 0;
    LONG r = wide ? RegQueryValueExW(key, SStrW(name).Text(), nullptr, nullptr, nullptr, &size)
                  : RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? size : 0;
}

TEST(Family, AnswersTheMachinesFamily) {
    {
        FamilyMachine nt(false);
        EXPECT_FALSE(SIsWin9x());
    }
    {
        FamilyMachine win9x(true);
        EXPECT_TRUE(SIsWin9x());
    }
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = 100;  // the wrong size fails and leaves id 0
    EXPECT_FALSE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, 0u);
}

TEST(Registry, ValuesUpToTheBufferAreReadWholeInBothWidths) {
    for (bool is9x : {false, true}) {
        FamilyMachine machine(is9x);
        // The cutoff lies between 258 and 259 characters: a value too long for the read makes it
        // fail and leaves the caller's "default" untouched, in both widths and both families.
        struct Case {
            size_t length;
            bool fits;
        } cases[] = {{0, true}, {1, true}, {258, true}, {259, false}, {400, false}};
        for (const Case& c : cases) {
            std::string text(c.length, 'v');
            // Written through the by-family helper, so on the 9x pass the value is stored with the
            // narrow calls, as the program itself would store it.
            ASSERT_TRUE(SRegWriteString(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"Probe",
                                        SStrW(text.c_str()).Text()));
            SStrW wide(u"default");
            SStrA narrow("default");
            EXPECT_EQ(SRegReadString(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"Probe", wide), c.fits)
                << c.length << (is9x ? " 9x" : " nt");
            EXPECT_EQ(SRegReadStringA(HKEY_LOCAL_MACHINE, CURRENT_VERSION_A, "Probe", narrow),
                      c.fits)
                << c.length;
            EXPECT_EQ(W(wide), c.fits ? std::u16string(c.length, u'v') : u"default");
            EXPECT_EQ(std::string(narrow.Text()), c.fits ? text : "default");
            // Only on NT, because the wide calls fail on the 9x family, as the write test further
            // down shows.
            if (!is9x) {
                SStrW direct(u"default");
                EXPECT_EQ(SRegReadStringW(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"Probe", direct),
                          c.fits);
            }
        }
    }
}

TEST(Registry, FailuresLeaveTheOutputUnchanged) {
    FamilyMachine machine(false);
    SStrW out(u"kept");
    SStrA outA("kept");
    // Three distinct failures: the key is missing, the key exists but the value does not, and an
    // enumeration of a missing key.
    EXPECT_FALSE(SRegReadString(HKEY_LOCAL_MACHINE, u"Software\\Missing", u"Enable", out));
    EXPECT_FALSE(SRegReadString(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"Enable", out));
    EXPECT_FALSE(SRegReadStringA(HKEY_LOCAL_MACHINE, "Software\\Missing", "Enable", outA));
    EXPECT_FALSE(SRegEnumSubKey(u"Software\\Missing", 0, out));
    EXPECT_EQ(W(out), u"kept");
    EXPECT_STREQ(outA.Text(), "kept");
}

TEST(Registry, DefaultValueAndNonTextData) {
    FamilyMachine machine(false);
    // A null name addresses the key's default value; 13 bytes are the 12 characters plus their
    // terminator.
    SetRaw(HKEY_LOCAL_MACHINE, "Software\\Probe", nullptr, REG_SZ, "default text", 13);
    SStrA value;
    EXPECT_TRUE(SRegReadStringA(HKEY_LOCAL_MACHINE, "Software\\Probe", nullptr, value));
    EXPECT_STREQ(value.Text(), "default text");

    // A DWORD is taken as characters of the reader's width up to a zero unit.
    DWORD number = 0x00340031;
    // Stored little-endian as bytes 31 00 34 00: the wide reader sees u'1' u'4' and then the data
    // ends, giving "14"; the narrow reader stops at the zero after '1', giving "1".
    SetRaw(HKEY_LOCAL_MACHINE, "Software\\Probe", "Number", REG_DWORD, &number, 4);
    SStrW wide;
    EXPECT_TRUE(SRegReadStringW(HKEY_LOCAL_MACHINE, u"Software\\Probe", u"Number", wide));
    EXPECT_EQ(W(wide), u"14");
    EXPECT_TRUE(SRegReadStringA(HKEY_LOCAL_MACHINE, "Software\\Probe", "Number", value));
    EXPECT_STREQ(value.Text(), "1");
    // Binary data without a terminator ends where the data ends.
    SetRaw(HKEY_LOCAL_MACHINE, "Software\\Probe", "Bytes", REG_BINARY, "abc", 3);
    // Three bytes with no zero: the read still gives "abc" and does not run past the data.
    EXPECT_TRUE(SRegReadStringA(HKEY_LOCAL_MACHINE, "Software\\Probe", "Bytes", value));
    EXPECT_STREQ(value.Text(), "abc");
}

TEST(Registry, WritesStoreTextWithItsTerminator) {
    {
        FamilyMachine machine(false);
        EXPECT_TRUE(SRegWriteStringW(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"Enable", u"1"));
        // Wide "1" is 4 bytes: one two-byte character and a two-byte terminator.
        EXPECT_EQ(StoredSize(true, CURRENT_VERSION_A, "Enable"), 4u);
    }
    {
        FamilyMachine machine(true);
        EXPECT_TRUE(SRegWriteStringA(HKEY_LOCAL_MACHINE, CURRENT_VERSION_A, "Enable", "1"));
        // Narrow "1" is 2 bytes: one character and a one-byte terminator.
        EXPECT_EQ(StoredSize(false, CURRENT_VERSION_A, "Enable"), 2u);
        // The by-family write takes the narrow calls here.
        EXPECT_TRUE(SRegWriteString(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"Enable", u"0"));
        // Still 2 bytes after writing u"0", which shows the by-family write stored narrow text.
        EXPECT_EQ(StoredSize(false, CURRENT_VERSION_A, "Enable"), 2u);
        // The wide calls do not exist on this family.
        EXPECT_FALSE(SRegWriteStringW(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"Enable", u"1"));
        SStrW out(u"kept");
        EXPECT_FALSE(SRegReadStringW(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"Enable", out));
        // The by-family read takes the narrow path and widens the result, so it succeeds where the
        // direct wide read failed.
        EXPECT_TRUE(SRegReadString(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"Enable", out));
        EXPECT_EQ(W(out), u"0");
    }
}

TEST(Registry, WritesNeverCreateKeysAndCreateKeepsWhatExists) {
    for (bool is9x : {false, true}) {
        FamilyMachine machine(is9x);
        const WCHAR* uninstall =
            u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrand";
        // A write to a missing key fails, and the two opens below confirm that neither width
        // created the key.
        EXPECT_FALSE(SRegWriteString(HKEY_LOCAL_MACHINE, uninstall, u"DisplayName", u"Kestrand"));
        HKEY key;
        EXPECT_NE(RegOpenKeyW(HKEY_LOCAL_MACHINE, uninstall, &key), ERROR_SUCCESS);
        EXPECT_NE(RegOpenKeyA(HKEY_LOCAL_MACHINE, SStrA(uninstall).Text(), &key), ERROR_SUCCESS);

        EXPECT_TRUE(SRegCreateKey(HKEY_LOCAL_MACHINE, uninstall));
        EXPECT_TRUE(SRegWriteString(HKEY_LOCAL_MACHINE, uninstall, u"DisplayName", u"Kestrand"));
        // Creating an existing key succeeds and keeps its values; the read below still finds
        // DisplayName.
        EXPECT_TRUE(SRegCreateKey(HKEY_LOCAL_MACHINE, uninstall));
        SStrW name;
        EXPECT_TRUE(SRegReadString(HKEY_LOCAL_MACHINE, uninstall, u"DisplayName", name));
        EXPECT_EQ(W(name), u"Kestrand");
    }
}

TEST(Registry, NonAsciiTextGoesThroughTheOemCodePageOn9x) {
    FamilyMachine machine(true);  // OEM 437
    // In OEM code page 437, é becomes byte 0x82 on the narrow write, and the by-family read
    // converts it back to U+00E9.
    EXPECT_TRUE(SRegWriteString(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"Name", u"caf\u00e9"));
    SStrA raw;
    EXPECT_TRUE(SRegReadStringA(HKEY_LOCAL_MACHINE, CURRENT_VERSION_A, "Name", raw));
    EXPECT_STREQ(raw.Text(), "caf\x82");
    SStrW back;
    EXPECT_TRUE(SRegReadString(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"Name", back));
    EXPECT_EQ(W(back), u"caf\u00e9");
}

TEST(Registry, EnumeratesSubkeysByIndex) {
    FamilyMachine machine(false);
    const WCHAR* acpi = u"HARDWARE\\Probe\\ACPI";
    ASSERT_TRUE(SRegCreateKey(HKEY_LOCAL_MACHINE, u"HARDWARE\\Probe\\ACPI\\PNP0501"));
    // 126 units fit the enumeration and 127 do not.
    std::u16string longest(126, u'n');
    std::u16string tooLong(127, u'x');
    ASSERT_TRUE(
        SRegCreateKey(HKEY_LOCAL_MACHINE, (std::u16string(acpi) + u"\\" + longest).c_str()));
    ASSERT_TRUE(
        SRegCreateKey(HKEY_LOCAL_MACHINE, (std::u16string(acpi) + u"\\" + tooLong).c_str()));

    std::vector<std::u16string> names;
    SStrW name;
    bool sawFailure = false;
    // Three subkeys are tried at indexes 0 to 2 in no assumed order, so names are collected and
    // checked by membership rather than by position.
    for (DWORD i = 0; i < 3; ++i) {
        if (SRegEnumSubKey(acpi, i, name))
            names.push_back(W(name));
        else
            sawFailure = true;
    }
    // The 127-character name does not fit the 127-unit request.
    EXPECT_TRUE(sawFailure);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_NE(std::find(names.begin(), names.end(), u"PNP0501"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), longest), names.end());
    SStrW kept(u"kept");
    // Index 3 is past the last subkey: the call fails and the output keeps its old text.
    EXPECT_FALSE(SRegEnumSubKey(acpi, 3, kept));
    EXPECT_EQ(W(kept), u"kept");
}

}  // namespace
