// ASCII case folding: only A-Z and a-z fold, every other byte (UTF-8 and
// code-page bytes among them) stays as it is.
#include "platform/base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
    struct Case {
        std::string text, lower, upper;
    };
    const Case cases[] = {
        {"", "", ""},
        {"HKEY_LOCAL_MACHINE", "hkey_local_machine", "HKEY_LOCAL_MACHINE"},
        {"Static", "static", "STATIC"},
        {"com1", "com1", "COM1"},
        {"a@[`{Z", "a@[`{z", "A@[`{Z"},                    // the neighbours of both ranges stay
        {"\xC3\xA4rger", "\xC3\xA4rger", "\xC3\xA4RGER"},  // a UTF-8 letter is not folded
        {"\xC0\xDE\xE0", "\xC0\xDE\xE0", "\xC0\xDE\xE0"},  // nor a code page's letters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layer::LowerAscii(c.text), c.lower) << c.text;
        EXPECT_EQ(layer::UpperAscii(c.text), c.upper) << c.text;
    }
}

TEST(Ascii, ComparesIgnoringAsciiCaseOnly) {
    EXPECT_TRUE(layer::EqualIgnoringAsciiCase("Kestrand.INI", "kestrand.ini"));
    EXPECT_TRUE(layer::EqualIgnoringAsciiCase("", ""));
    EXPECT_FALSE(layer::EqualIgnoringAsciiCase("abc", "abcd"));
    EXPECT_FALSE(layer::EqualIgnoringAsciiCase("\xC3\xA4", "\xC3\x84"));
    EXPECT_FALSE(layer::EqualIgnoringAsciiCase("@", "`"));
}

}  // namespace
