// The test hook that shortens a timer's period: it only ever shortens.
#include "platform/machine/test_seams.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(TestSeams, ThePeriodHookOnlyShortens) {
    struct Case {
        const char* value;  // nullptr: unset
        UINT expected;
    } cases[] = {
        {nullptr, 3000}, {"", 3000},  {"100", 100}, {"2999", 2999}, {"3000", 3000},
        {"5000", 3000},  {"0", 3000}, {"-5", 3000}, {"10ms", 3000}, {"abc", 3000},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv(layer::kTestPeriodVariable, c.value, 1);
        else
            unsetenv(layer::kTestPeriodVariable);
        EXPECT_EQ(layer::TestShortenedPeriod(3000), c.expected) << (c.value ? c.value : "unset");
    }
    unsetenv(layer::kTestPeriodVariable);
}

}  // namespace
