// The table of open objects: numbers step from the first and are never given
// twice, a taken or erased number is gone.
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

}  // namespace
