// The field splitter: one field more than there are tabs, empty fields kept;
// leading fields stop at the count and leave the rest, tabs and all.
#include "platform/base/fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

TEST(Fields, SplitKeepsEveryField) {
    const struct {
        const char* line;
        Fields fields;
    } cases[] = {
        {"", {""}},
        {"one", {"one"}},
        {"a\tb", {"a", "b"}},
        {"\t", {"", ""}},
        {"a\t\tc\t", {"a", "", "c", ""}},
        {"a b\nc", {"a b\nc"}},  // only tabs separate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Fields got;
        for (std::string_view field : layer::SplitFields(c.line))
            got.emplace_back(field);
        EXPECT_EQ(got, c.fields);
    }
}

TEST(Fields, LeadingFieldsLeaveTheRest) {
    const struct {
        const char* text;
        size_t count;
        Fields fields;
        const char* rest;
    } cases[] = {
        {"a\tb\tc\td", 2, {"a", "b"}, "c\td"},
        {"a\tb\t", 2, {"a", "b"}, ""},
        {"a\tb", 2, {"a"}, "b"},  // the last field has no tab to end it
        {"", 3, {}, ""},
        {"\t\tx", 2, {"", ""}, "x"},
        {"a\tb", 0, {}, "a\tb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string rest = "stale";
        EXPECT_EQ(layer::SplitLeadingFields(c.text, c.count, &rest), c.fields);
        EXPECT_EQ(rest, c.rest);
    }
}

}  // namespace
