// The data files the product ships (package/): the project file, and per
// language a string file and a readme, each in its language's OEM code page.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "src3/family.h"
#include "src3/lang.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;

const fs::path PACKAGE = fs::path(KESTRAND_SOURCE_DIR) / "package";

struct Language {
    const char* code;
    const char* codePage;
    bool cjk;  // CJK script, else Latin
};

const Language LANGUAGES[] = {
    {"US", "CP437", false}, {"TCH", "CP950", true}, {"SCH", "CP936", true},
    {"JP", "CP932", true},  {"GR", "CP850", false},
};

const char* const STRING_KEYS[] = {"Install", "Help",   "Yes",     "No",
                                   "Fail",    "Enable", "Disable", "Cancel"};
// The installer hands these to its dialog as they are, without conversion.
const std::set<std::string> DIALOG_KEYS = {"Install", "Help", "Yes", "No"};

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Strict decoding to UTF-32: false at the first byte sequence the code page
// does not define.
bool Decode(const std::string& bytes, const char* codePage, std::u32string* out) {
    iconv_t cd = iconv_open("UTF-32LE", codePage);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string buffer(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    const bool ok = iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok)
        return false;
    const size_t n = (buffer.size() - outLeft) / 4;
    out->assign(n, U'\0');
    for (size_t i = 0; i < n; ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(buffer.data() + i * 4);
        (*out)[i] = static_cast<char32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
    }
    return true;
}

// Lines of a file whose every line ends with CR LF.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Sections in file order with their key lines, read the simple way: a header
// is "[name]" in the first column, a key line is key=value.
struct Section {
    std::string name;
    std::vector<std::string> lines;
    std::multimap<std::string, std::string> keys;
};

std::vector<Section> Sections(const std::string& text) {
    std::vector<Section> sections;
    for (const std::string& line : Lines(text)) {
        if (!line.empty() && line[0] == '[') {
            const size_t close = line.find(']');
            sections.emplace_back();
            sections.back().name = line.substr(1, close == std::string::npos ? 0 : close - 1);
            continue;
        }
        if (sections.empty())
            continue;
        sections.back().lines.push_back(line);
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            sections.back().keys.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return sections;
}

TEST(Package, ShipsExactlyTheProjectStringReadmeAndDriverFiles) {
    // The driver files stand in for the product's driver, which the layer
    // simulates; the controller registers and loads them by these names.
    std::set<std::string> expected = {"proj.txt", "Kestrand.sys", "Kestrand.vxd"};
    for (const Language& lang : LANGUAGES) {
        expected.insert(std::string("str_") + lang.code + ".txt");
        expected.insert(std::string("readme_") + lang.code + ".txt");
    }
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(PACKAGE))
        found.insert(entry.path().filename().string());
    EXPECT_EQ(found, expected);
    // The build puts them beside the programs, unchanged.
    for (const std::string& name : expected) {
        const fs::path built = fs::path(KESTRAND_BIN_DIR) / name;
        ASSERT_TRUE(fs::exists(built)) << built;
        EXPECT_EQ(ReadFile(built), ReadFile(PACKAGE / name)) << name;
    }
}

TEST(Package, EveryFileHasCrLfLinesAndDecodesInItsCodePage) {
    std::vector<std::pair<std::string, Language>> files = {{"proj.txt", LANGUAGES[0]}};
    for (const Language& lang : LANGUAGES) {
        files.push_back({std::string("str_") + lang.code + ".txt", lang});
        files.push_back({std::string("readme_") + lang.code + ".txt", lang});
    }
    for (const auto& [name, lang] : files) {
        SCOPED_TRACE(name);
        const std::string text = ReadFile(PACKAGE / name);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find('\0'), std::string::npos);
        ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "LF without CR at " << i;
            }
            if (text[i] == '\r') {
                EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "lone CR at " << i;
            }
        }
        std::u32string decoded;
        ASSERT_TRUE(Decode(text, lang.codePage, &decoded)) << "not " << lang.codePage;
        // A file left in another encoding decodes (if at all) into characters
        // of the wrong script: box drawing for UTF-8 read as 850, say.
        for (char32_t c : decoded) {
            if (c < 0x80)
                continue;
            const bool latin = c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7;
            const bool cjk = (c >= 0x3000 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) ||
                             (c >= 0xFF00 && c <= 0xFFEF) || c == 0x201C || c == 0x201D;
            EXPECT_TRUE(lang.cjk ? cjk : latin)
                << "U+" << std::hex << static_cast<uint32_t>(c) << " in " << lang.codePage;
        }
    }
}

TEST(Package, StringFilesHoldEveryKeyTheProgramsRead) {
    for (const Language& lang : LANGUAGES) {
        const std::string name = std::string("str_") + lang.code + ".txt";
        SCOPED_TRACE(name);
        const std::vector<Section> sections = Sections(ReadFile(PACKAGE / name));
        ASSERT_EQ(sections.size(), 1u);
        ASSERT_EQ(sections[0].name, "String");
        EXPECT_EQ(sections[0].keys.size(), std::size(STRING_KEYS));
        for (const char* key : STRING_KEYS) {
            ASSERT_EQ(sections[0].keys.count(key), 1u) << key;
            const std::string value = sections[0].keys.find(key)->second;
            EXPECT_FALSE(value.empty()) << key;
            EXPECT_NE(value.front(), ' ') << key;
            EXPECT_NE(value.back(), ' ') << key;
            if (DIALOG_KEYS.count(key)) {
                // On CJK systems the dialog's code page is the OEM one; elsewhere
                // only ASCII reads the same in both.
                if (!lang.cjk) {
                    for (char c : value)
                        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << key << ": " << value;
                }
            }
        }
    }
}

TEST(Package, ProjectFileNamesTheProductAndEndsWithTheLanguageSection) {
    const std::string text = ReadFile(PACKAGE / "proj.txt");
    const std::vector<Section> sections = Sections(text);
    ASSERT_EQ(sections.size(), 2u);
    ASSERT_EQ(sections[0].name, "Proj");
    const std::multimap<std::string, std::string>& proj = sections[0].keys;
    EXPECT_EQ(proj.size(), 3u);
    ASSERT_EQ(proj.count("Name"), 1u);
    ASSERT_EQ(proj.count("Version"), 1u);
    ASSERT_EQ(proj.count("Dest"), 1u);
    EXPECT_EQ(proj.find("Name")->second, "Kestrand");
    EXPECT_EQ(proj.find("Version")->second, "1.0.0.1");
    EXPECT_EQ(proj.find("Dest")->second, "Pemvo\\Kestrand");

    // The language section's text runs to the end of the file, so it must be
    // the last section and hold rows in the built-in table's form only.
    ASSERT_EQ(sections[1].name, "Language Id");
    const std::string table = LANGUAGE_TABLE;
    std::set<std::string> shipped;
    for (const Language& lang : LANGUAGES)
        shipped.insert(lang.code);
    std::vector<std::pair<std::string, int>> rows;
    for (const std::string& line : sections[1].lines) {
        ASSERT_FALSE(line.empty()) << "blank line in the language section";
        EXPECT_NE(table.find(line + "\r\n"), std::string::npos) << "not a table row: " << line;
        const std::string code = line.substr(0, line.find(' '));
        EXPECT_TRUE(shipped.count(code)) << "no string file for " << line;
        rows.push_back({code, SParseHex(line.c_str() + 4)});
    }
    ASSERT_FALSE(rows.empty());

    // Read as the programs read it, on each row's system.
    const std::string body = text.substr(text.find("[Language Id]\r\n") + 15);
    rows.push_back({"US", 0x0409});
    for (const auto& [code, id] : rows) {
        testing_support::TempMachine machine(testing_support::FamilyNt(static_cast<uint16_t>(id)));
        SRefreshFamily();
        SLang lang;
        lang.Parse(body.c_str());
        const std::string primary(SStrA(lang.primaryCode).Text());
        EXPECT_EQ(primary, id == 0 ? "US" : code) << std::hex << id;
        EXPECT_EQ(std::string(SStrA(lang.defaultCode).Text()), "US");
        EXPECT_TRUE(shipped.count(primary));
    }
    SRefreshFamily();
}

}  // namespace
