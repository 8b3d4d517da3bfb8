// Tests of platform/calls/kernel/win_codepage.h.
#include "platform/calls/kernel/win_codepage.h"

#include <gtest/gtest.h>

#include "tests/support/temp_machine.h"

namespace {

// The cases use one, two, three and four UTF-8 bytes per character. The last becomes a surrogate
// pair in UTF-16, so both directions must join and split it.
TEST(CodePage, Utf8RoundTripsEveryLength) {
    testing_support::TempMachine machine;
    struct Case {
        std::string utf8;
        std::u16string wide;
    } cases[] = {
        {"plain", u"plain"},
        {"caf\xc3\xa9", u"caf\u00e9"},
        {"\xe4\xb8\xad\xe6\x96\x87", u"\u4e2d\u6587"},
        {"\xf0\x9f\x98\x80!", u"\U0001F600!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layer::Utf8ToWide(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(layer::WideToUtf8(c.wide), c.utf8);
    }
    // A malformed or cut sequence becomes U+FFFD and the rest still decodes.
    EXPECT_EQ(layer::Utf8ToWide("a\xc3"), u"a\uFFFD");
    // A cut three-byte sequence yields one U+FFFD per byte it has, two here, and the x still
    // decodes.
    EXPECT_EQ(layer::Utf8ToWide("\xe4\xb8x"), u"\uFFFD\uFFFDx");
    EXPECT_EQ(layer::Utf8ToWide("\xff"
                                "b"),
              u"\uFFFDb");
}

}  // namespace
