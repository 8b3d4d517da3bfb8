// Names as file names: letters, digits and the bytes the caller allows stay;
// everything else, separators and dots included, becomes %XX, so that no name
// climbs out of its folder, hides a file, or meets another name.
#include "platform/machine/file_name_escape.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(EscapedFileName, KeepsOnlyPlainBytes) {
    using namespace std::string_literals;
    const struct {
        std::string name;
        std::string alsoPlain;
        const char* file;
    } cases[] = {
        {"Kestrand2", "", "Kestrand2"},
        {"", "", ""},
        {"..", "", "%2E%2E"},
        {"a/b\\c", "", "a%2Fb%5Cc"},
        {".hidden", "-_", "%2Ehidden"},
        {"run-at_logon.x", ".-_", "run-at_logon.x"},
        {"100%", "", "100%25"},  // the escape itself is escaped
        {"K\u00e4", "", "K%C3%A4"},
        {"a\0b"s, "\0"s, "a%00b"},  // NUL is never plain
        {"a b", " ", "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layer::EscapedFileName(c.name, c.alsoPlain), c.file);
    }
}

TEST(EscapedFileName, DifferentNamesStayApart) {
    std::set<std::string> files;
    for (const char* name : {"a%41", "aA", "a.A", "a%2EA", "A", "a", "a/", "a%2F"})
        EXPECT_TRUE(files.insert(layer::EscapedFileName(name, ".")).second) << name;
}

}  // namespace
