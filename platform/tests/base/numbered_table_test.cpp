// The table of open objects: numbers step from the first and are never given
// twice, a taken or erased number is gone, a search finds the first match,
// and a number's name is its one decimal text.
#include "platform/base/numbered_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NumberedTable, NumbersAreNeverGivenTwice) {
    layer::NumberedTable<std::string> table(0x100, 4);
    uintptr_t a = table.Add("a");
    uintptr_t b = table.Add("b");
    EXPECT_EQ(a, 0x100u);
    EXPECT_EQ(b, 0x104u);
    ASSERT_NE(table.Find(a), nullptr);
    EXPECT_EQ(*table.Find(a), "a");

    std::string taken;
    EXPECT_TRUE(table.Take(a, &taken));
    EXPECT_EQ(taken, "a");
    EXPECT_EQ(table.Find(a), nullptr);
    EXPECT_FALSE(table.Take(a, &taken));

    table.Erase(b);
    EXPECT_EQ(table.Find(b), nullptr);
    EXPECT_EQ(table.Add("c"), 0x108u);  // not a freed number
    EXPECT_EQ(table.Find(0x102), nullptr);
}

TEST(NumberedTable, FindIfFindsTheFirstMatchInNumberOrder) {
    layer::NumberedTable<int> table(1, 1);
    table.Add(10);
    table.Add(21);
    table.Add(31);
    int* odd = table.FindIf([](int n) { return n % 2 == 1; });
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(*odd, 21);
    *odd = 22;  // found in place
    EXPECT_EQ(*table.Find(2), 22);
    EXPECT_EQ(table.FindIf([](int n) { return n > 100; }), nullptr);
}

TEST(NumberedTable, ANameIsTheNumbersOneDecimalText) {
    using Table = layer::NumberedTable<int>;
    EXPECT_EQ(Table::NameOf(1), "1");
    EXPECT_EQ(Table::NameOf(0x00C00010), "12582928");
    const struct {
        const char* name;
        bool named;
        uintptr_t number;
    } cases[] = {
        {"1", true, 1},    {"12582928", true, 0x00C00010},
        {"0", true, 0},    {"", false, 0},
        {"012", false, 0}, {"+12", false, 0},
        {" 12", false, 0}, {"12 ", false, 0},
        {"-1", false, 0},  {"0x10", false, 0},
        {"1a", false, 0},  {"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uintptr_t number = 7;
        EXPECT_EQ(Table::NumberOf(c.name, &number), c.named);
        EXPECT_EQ(number, c.named ? c.number : 7u);
    }
}

}  // namespace
