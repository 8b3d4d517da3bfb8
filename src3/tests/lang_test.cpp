// Tests of src3/lang.h.
#include "src3/lang.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "src3/family.h"
#include "src3/registry.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::TempMachine;

const char RESOURCE_LOCALE[] = ".DEFAULT\\Control Panel\\Desktop\\ResourceLocale";

// A temporary machine of one family and language, with the family asked afresh.
class LangMachine {
  public:
    explicit LangMachine(uint16_t langId, bool is9x = false)
        : machine_(is9x ? testing_support::Family9x(langId) : testing_support::FamilyNt(langId)) {
        SRefreshFamily();
    }
    ~LangMachine() { SRefreshFamily(); }

    // Changes the machine's language in its settings, as `desk machine set`
    // does; the registry keeps what the machine was created with.
    void SetLanguage(uint16_t langId) {
        layer::Result<layer::Settings> settings = layer::LoadMachineSettings(machine_.Folder());
        ASSERT_TRUE(settings) << settings.status().text();
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04x", langId);
        ASSERT_TRUE(layer::SetSetting(&*settings, "lang", hex));
        ASSERT_TRUE(layer::SaveMachineSettings(machine_.Folder(), *settings));
        layer::ForgetCurrentMachine();
    }

  private:
    TempMachine machine_;
};

std::string Narrow(const SStrW& s) {
    std::string out;
    for (int32_t i = 0; i < s.Length(); ++i)
        out += static_cast<char>(s.Text()[i]);
    return out;
}

std::vector<std::string> TableLines() {
    std::vector<std::string> lines;
    std::string text = LANGUAGE_TABLE;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

bool IsLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

TEST(LangParseHex, ReadsLeadingDigitsOnly) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"0c04", 0x0C04},
        {"0C04", 0x0C04},
        {"00000404", 0x0404},
        {"0C04 Chinese", 0x0C04},
        {"0C04xyz", 0x0C04},
        {"0C04Chinese", 0xC04C},  // C is a digit too; h ends the number
        {"aBcDeF", 0xABCDEF},
        {"", 0},
        {"G", 0},
        {"Gabc", 0},
        {" 12", 0},   // no leading blanks
        {"-12", 0},   // no sign
        {"0x12", 0},  // x ends the number after the 0
        {"\xC4"
         "1",
         0},
        {"7fffffff", 0x7FFFFFFF},
        {"ffffffff", -1},           // all 32 bits
        {"123456789", 0x23456789},  // the ninth digit shifts the first out
        {"abcdef0123456789", 0x23456789},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SParseHex(c.text), c.expected) << '"' << c.text << '"';
}

TEST(LangSystemId, NtFamilyAnswersTheMachinesLanguage) {
    LangMachine machine(0x0c04);
    // The 9x registry value is not asked on the NT family.
    ASSERT_TRUE(SRegCreateKey(HKEY_USERS, SStrW(RESOURCE_LOCALE).Text()));
    ASSERT_TRUE(SRegWriteStringW(HKEY_USERS, SStrW(RESOURCE_LOCALE).Text(), nullptr, u"00000411"));
    EXPECT_EQ(SGetSystemLangId(), 0x0c04);
}

TEST(LangSystemId, Win9xFamilyReadsResourceLocale) {
    {
        LangMachine machine(0x0409, true);
        EXPECT_EQ(SGetSystemLangId(), 0x0409);  // a fresh machine has the value
    }
    {
        LangMachine machine(0x0804, true);
        EXPECT_EQ(SGetSystemLangId(), 0x0804);
        SLang lang;
        EXPECT_EQ(Narrow(lang.primaryCode), "SCH");
        EXPECT_EQ(Narrow(lang.defaultCode), "US");
        // The registry decides, not the machine's language setting.
        ASSERT_TRUE(SRegWriteStringA(HKEY_USERS, RESOURCE_LOCALE, nullptr, "00000411"));
        EXPECT_EQ(SGetSystemLangId(), 0x0411);
        EXPECT_EQ(Narrow(SLang().primaryCode), "JP");
    }
}

TEST(LangSystemId, Win9xMissingValueGivesNeutral) {
    LangMachine machine(0x0404, true);
    HKEY key;
    ASSERT_EQ(RegOpenKeyA(HKEY_USERS, ".DEFAULT\\Control Panel\\Desktop", &key), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(key, "ResourceLocale"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(SGetSystemLangId(), 0);
    SLang lang;
    EXPECT_EQ(lang.systemLangId, 0);
    EXPECT_EQ(Narrow(lang.primaryCode), "US");
    EXPECT_EQ(Narrow(lang.defaultCode), "US");
}

TEST(LangTable, HasTheShapeOfTheBuiltInTable) {
    const std::vector<std::string> lines = TableLines();
    ASSERT_EQ(lines.size(), 107u);
    // CR and LF only as the line ends.
    for (const std::string& line : lines)
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;

    std::map<std::string, int> rowsByCode;
    std::set<std::string> ids;
    int withoutCode = 0;
    for (const std::string& line : lines) {
        ASSERT_GT(line.size(), 10u) << line;
        const std::string column = line.substr(0, 4);
        const size_t codeEnd = column.find(' ');
        const std::string code = column.substr(0, codeEnd);
        // Letters from the first column, padded with spaces only.
        for (char c : code)
            EXPECT_TRUE(c >= 'A' && c <= 'Z') << line;
        if (codeEnd != std::string::npos) {
            EXPECT_EQ(column.find_first_not_of(' ', codeEnd), std::string::npos) << line;
        }
        const std::string id = line.substr(4, 4);
        for (char c : id)
            EXPECT_TRUE(IsLowerHex(c)) << line;
        EXPECT_EQ(line[8], ' ') << line;
        EXPECT_NE(line[9], ' ') << line;
        EXPECT_TRUE(ids.insert(id).second) << "identifier twice: " << line;
        if (code.empty())
            ++withoutCode;
        else
            ++rowsByCode[code];
    }
    int withCode = 0;
    for (const auto& [code, count] : rowsByCode)
        withCode += count;
    EXPECT_EQ(withCode, 85);
    EXPECT_EQ(rowsByCode.size(), 34u);
    EXPECT_EQ(withoutCode, 22);
    EXPECT_EQ(rowsByCode["AR"], 16);
    EXPECT_EQ(rowsByCode["SP"], 20);
    EXPECT_EQ(rowsByCode["TCH"], 3);

    EXPECT_EQ(lines.front(), "US  0000 Language Neutral");
    EXPECT_EQ(lines[1], "    0400 Process Default Language");
    EXPECT_EQ(lines[20], "TCH 0404 Chinese (Taiwan Region)");
    EXPECT_EQ(lines[21], "SCH 0804 Chinese (PRC)");
    EXPECT_EQ(lines[32], "    0409 English (United States)");
    EXPECT_EQ(lines[96], "UR  0422 Ukrainian");
    EXPECT_EQ(lines.back(), "    0438 Faeroese");
}

// Every line of the table selects what it says: its own code, or the neutral
// row's code where it has none.
TEST(LangTable, EveryIdentifierSelectsItsRow) {
    LangMachine machine(0x0409);
    for (const std::string& line : TableLines()) {
        const int id = SParseHex(line.c_str() + 4);
        std::string code = line.substr(0, 4);
        code.erase(code.find_last_not_of(' ') + 1);
        machine.SetLanguage(static_cast<uint16_t>(id));
        SLang lang;
        EXPECT_EQ(lang.systemLangId, id);
        EXPECT_EQ(lang.neutralLangId, 0);
        EXPECT_EQ(Narrow(lang.primaryCode), code.empty() ? "US" : code) << line;
        EXPECT_EQ(Narrow(lang.defaultCode), "US") << line;
    }
}

TEST(LangParse, SectionTextOnTopOfTheBuiltInTable) {
    struct Case {
        uint16_t system;
        const char* section;
        const char* primary;
        const char* defaultCode;
    } cases[] = {
        // The built-in table alone (an empty text changes no code).
        {0x0404, "", "TCH", "US"},
        {0x0c04, "", "TCH", "US"},
        {0x0804, "", "SCH", "US"},
        {0x0409, "", "US", "US"},
        {0x0420, "", "US", "US"},
        {0x0000, "", "US", "US"},
        {0x0004, "", "US", "US"},  // no fallback between sublanguages
        // Section rows replace what the table gave; the codes are not cleared.
        {0x0404, "XX  0404 Custom\r\n", "XX", "US"},
        {0x0409, "EN  0000 English\r\n", "US", "EN"},
        {0x0404, "AA  0404 First\r\nBB  0404 Second\r\n", "BB", "US"},
        {0x0404, "AA  0000 First\r\nBB  0000 Second\r\n", "TCH", "BB"},
        {0x0409, "XX  0404 Custom\r\n", "US", "US"},
        {0x0c04, "XX  0C04 Upper-case digits\r\n", "XX", "US"},
        {0x0404, "XX  00000404 Padded\r\n", "XX", "US"},
        {0x0404, "XX  10404 Longer\r\n", "TCH", "US"},  // the whole identifier counts
        {0x0404, "tch 0404 lower case\r\n", "tch", "US"},
        {0x0404, "XX  0404", "XX", "US"},  // no line end at all
        // LF alone, and other white space between code and identifier.
        {0x0404, "AA 0000\nXX 0404\n", "XX", "AA"},
        {0x0404, "XX\t0404", "XX", "US"},
        {0x0404, "XX\r0404", "XX", "US"},
        {0x0404, "XX\v\f 0404", "XX", "US"},
        // A code that stands alone takes its identifier from the next line(s),
        // and that line is then used up.
        {0x0404, "XX\r\n    0404 Custom\r\n", "XX", "US"},
        {0x0404, "XX\r\n\r\n\r\n0404\r\n", "XX", "US"},
        {0x0404, "XX\r\nYY 0404\r\n", "TCH", "XX"},  // Y is no digit: 0
        // A code at the very end of the text reads an empty identifier: 0.
        {0x0404, "XX", "TCH", "XX"},
        {0x0404, "XX\n", "TCH", "XX"},
        {0x0404, "XX  ", "TCH", "XX"},
        {0x0404, "XX  0404\n", "XX", "US"},
        // The code runs to the first white space, the identifier from there.
        {0x0409, "US0409 Neutral\r\n", "US", "US0409"},
        {0xdefa, "ZZ0404 Default\r\n", "ZZ0404", "US"},  // "Def" is hex: 0xDEFA
        // Lines that do not start with an ASCII letter are skipped whole.
        {0x0404, "  XX 0404\r\n", "TCH", "US"},
        {0x0404, "\tXX 0404\r\n", "TCH", "US"},
        {0x0404, "1XX 0404\r\n", "TCH", "US"},
        {0x0404, "[XX] 0404\r\n", "TCH", "US"},
        {0x0404, "\xC4XX 0404\r\n", "TCH", "US"},
        {0x0404, "\r\n\r\n\n", "TCH", "US"},
        // The text runs to the end of the file: later sections are read as rows.
        {0x0404, "XX  0404\r\n[Proj]\r\nName=Kestrand\r\n", "XX", "Name=Kestrand"},
        {0x0404, "[Proj]\r\nName=Kestrand\r\nVersion=1.0.0.1\r\n", "TCH", "Name=Kestrand"},
        {0x0404, "[Proj]\r\nKey=Value 0404\r\n", "Key=Value", "US"},
        {0x0404, "[Proj]\r\nDest=Pemvo\\Kestrand\r\n", "TCH", "Dest=Pemvo\\Kestrand"},
        // "Version" reads "Ab" from the next line: neither 0 nor the system's.
        {0x0404, "[Proj]\r\nVersion=1\r\nAb=1\r\nXX 0404\r\n", "XX", "US"},
    };
    LangMachine machine(0x0409);
    for (const Case& c : cases) {
        machine.SetLanguage(c.system);
        SLang lang;
        lang.Parse(c.section);
        EXPECT_EQ(lang.systemLangId, c.system) << '"' << c.section << '"';
        EXPECT_EQ(Narrow(lang.primaryCode), c.primary) << '"' << c.section << '"';
        EXPECT_EQ(Narrow(lang.defaultCode), c.defaultCode) << '"' << c.section << '"';
    }
}

TEST(LangParse, PrimaryFallsBackOnlyWhenEmpty) {
    LangMachine machine(0x0404);
    SLang lang;
    // A selector emptied by hand shows the last step: the default code is
    // copied when no row named the system's language.
    lang.primaryCode = SStrW();
    lang.defaultCode = SStrW();
    lang.Parse("AA 0000\r\n");
    EXPECT_EQ(Narrow(lang.primaryCode), "AA");
    lang.Parse("BB 0000\r\n");
    EXPECT_EQ(Narrow(lang.primaryCode), "AA");
    EXPECT_EQ(Narrow(lang.defaultCode), "BB");
    // Nothing at all: both stay empty.
    lang.primaryCode = SStrW();
    lang.defaultCode = SStrW();
    lang.Parse("");
    EXPECT_EQ(lang.primaryCode.Length(), 0);
}

TEST(LangParse, SystemLanguageIsAskedAtEveryParse) {
    LangMachine machine(0x0404);
    SLang lang;
    EXPECT_EQ(Narrow(lang.primaryCode), "TCH");
    machine.SetLanguage(0x0411);
    lang.Parse("");
    EXPECT_EQ(lang.systemLangId, 0x0411);
    EXPECT_EQ(Narrow(lang.primaryCode), "TCH");  // no row matched: unchanged
    lang.Parse(LANGUAGE_TABLE);
    EXPECT_EQ(Narrow(lang.primaryCode), "JP");
}

// The text is read up to its terminator and no further: a buffer of exactly
// the text's size, so AddressSanitizer sees any read past it.
TEST(LangParse, NeverReadsPastTheTerminator) {
    LangMachine machine(0x0404);
    const char* texts[] = {"X",   "XX",        "XX ",    "XX\n", "XX\r\n", "XX \r\n ", "\n", "\r\n",
                           " \n", "XX 0404\n", "XX\n\n", "A\nB", "A\n0",   "[",        "0"};
    for (const char* text : texts) {
        const size_t n = std::strlen(text) + 1;
        std::unique_ptr<char[]> copy(new char[n]);
        std::memcpy(copy.get(), text, n);
        SLang lang;
        lang.Parse(copy.get());
        EXPECT_GT(lang.primaryCode.Length(), 0) << '"' << text << '"';
        EXPECT_EQ(SParseHex(copy.get()), SParseHex(text));
    }
}

TEST(LangFields, KeepTheirOrder) {
    LangMachine machine(0x0409);
    SLang lang;
    auto at = [&](const void* field) {
        return static_cast<const char*>(field) - reinterpret_cast<const char*>(&lang);
    };
    EXPECT_EQ(at(&lang.primaryCode), 0);
    EXPECT_LT(at(&lang.primaryCode), at(&lang.defaultCode));
    EXPECT_LT(at(&lang.defaultCode), at(&lang.systemLangId));
    EXPECT_LT(at(&lang.systemLangId), at(&lang.neutralLangId));
}

}  // namespace
