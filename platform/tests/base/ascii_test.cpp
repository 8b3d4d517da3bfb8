// ASCII case folding: only A-Z and a-z fold, every other byte (UTF-8 and
// code-page bytes among them) stays as it is.
#include "platform/base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
    struct Case {
        std::string text, lower;
    };
    const Case cases[] = {
        {"", ""},
        {"HKEY_LOCAL_MACHINE", "hkey_local_machine"},
        {"Static", "static"},
        {"a@[`{Z", "a@[`{z"},              // the neighbours of both ranges stay
        {"\xC3\x84rger", "\xC3\x84rger"},  // a UTF-8 capital is not folded
        {"\xC0\xDE", "\xC0\xDE"},          // nor a code page's capitals
    };
    for (const Case& c : cases)
        EXPECT_EQ(layer::LowerAscii(c.text), c.lower) << c.text;
}

TEST(Ascii, ComparesIgnoringAsciiCaseOnly) {
    EXPECT_TRUE(layer::EqualIgnoringAsciiCase("Kestrand.INI", "kestrand.ini"));
    EXPECT_TRUE(layer::EqualIgnoringAsciiCase("", ""));
    EXPECT_FALSE(layer::EqualIgnoringAsciiCase("abc", "abcd"));
    EXPECT_FALSE(layer::EqualIgnoringAsciiCase("\xC3\xA4", "\xC3\x84"));
    EXPECT_FALSE(layer::EqualIgnoringAsciiCase("@", "`"));
}

}  // namespace
