// The conversion engine on its own: single- and double-byte pages, what a
// page cannot decode or hold, and an unknown page as a failure. The calls'
// own rules (buffer sizes, the machine's pages) are in win_codepage_test.
#include "platform/linux/code_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/win_errors.h"

namespace {

TEST(CodePages, RoundTripsThroughTheirPages) {
    struct Case {
        uint32_t page;
        std::string bytes;
        std::u16string wide;
    };
    const Case cases[] = {
        {1252, "Ma\xDF", u"Ma\u00DF"}, {1252, "\x80", u"\u20AC"},          {437, "\x84", u"\u00E4"},
        {932, "\x83\x65", u"\u30C6"},  {65001, "\xE2\x82\xAC", u"\u20AC"}, {1252, "", u""},
    };
    for (const Case& c : cases) {
        layer::Result<std::u16string> wide = layer::DecodeCodePage(c.page, c.bytes);
        ASSERT_TRUE(wide) << c.page << ": " << wide.status().text();
        EXPECT_EQ(*wide, c.wide) << c.page;
        layer::Result<std::string> bytes = layer::EncodeCodePage(c.page, c.wide);
        ASSERT_TRUE(bytes) << c.page;
        EXPECT_EQ(*bytes, c.bytes) << c.page;
    }
}

TEST(CodePages, WhatAPageCannotHoldBecomesTheDefault) {
    bool used = false;
    layer::Result<std::string> bytes = layer::EncodeCodePage(1252, u"a\u30C6b", nullptr, &used);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "a?b");
    EXPECT_TRUE(used);

    bytes = layer::EncodeCodePage(1252, u"ab", "*", &used);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(used);

    // Bytes that do not decode become U+FFFD, and no half character is left.
    EXPECT_EQ(layer::Utf8ToWide("a\xFF"), u"a\uFFFD");
    EXPECT_EQ(layer::WideToUtf8(u"\u00E4"), "\xC3\xA4");
}

TEST(CodePages, AnUnknownPageFailsOnceItIsNeeded) {
    layer::Result<std::u16string> wide = layer::DecodeCodePage(12345, "ab\xE4");
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.status().code(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(layer::EncodeCodePage(12345, u"ab\u00E4"));
    EXPECT_EQ(layer::CodePageToWide("ab\xE4", 12345), u"");
    // ASCII is the same in every page and never asks for one.
    EXPECT_EQ(layer::CodePageToWide("abc", 12345), u"abc");
}

TEST(CodePages, LeadBytesOfTheDoubleBytePages) {
    EXPECT_TRUE(layer::IsLeadByte(932, 0x83));
    EXPECT_FALSE(layer::IsLeadByte(932, 0xA0));  // a half-width katakana stands alone
    EXPECT_TRUE(layer::IsLeadByte(936, 0x81));
    EXPECT_FALSE(layer::IsLeadByte(1252, 0x83));
}

}  // namespace
