// A warning is one whole line on standard error, named after the product.
#include "platform/base/warning.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Warn, WritesOneNamedLine) {
    testing::internal::CaptureStderr();
    layer::Warn("the port is gone");
    layer::Warn(std::string("two\tparts"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrand: the port is gone\nkestrand: two\tparts\n");
}

}  // namespace
