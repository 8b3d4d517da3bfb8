// The layer's error type: success and failure, errno mapped to the
// platform's codes, context added to a failure only.
#include "platform/base/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/base/win_errors.h"

namespace {

using layer::Result;
using layer::Status;

TEST(Status, SuccessAndFailure) {
    EXPECT_TRUE(Status::Ok());
    EXPECT_EQ(Status::Ok().WithContext("x").text(), "");

    Status failed = Status::Failure(ERROR_ACCESS_DENIED, "no");
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.code(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(failed.WithContext("registry").text(), "registry: no");

    // A failure never reads as success.
    EXPECT_EQ(Status::Failure(0, "zero").code(), static_cast<uint32_t>(ERROR_GEN_FAILURE));
}

TEST(Status, FromErrnoKeepsTheErrnoAndItsText) {
    Status s = Status::FromErrno(ENOENT, "cannot open /x");
    EXPECT_FALSE(s);
    EXPECT_EQ(s.errnoValue(), ENOENT);
    EXPECT_EQ(s.code(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(s.text().rfind("cannot open /x: ", 0), 0u) << s.text();
    EXPECT_EQ(layer::ErrorCodeFromErrno(EACCES), static_cast<uint32_t>(ERROR_ACCESS_DENIED));

    // A call's own code in place of the mapping's, with the same errno and text.
    Status as = Status::FromErrnoAs(ERROR_GEN_FAILURE, EACCES, "cannot set /dev/ttyS0's line");
    EXPECT_EQ(as.code(), static_cast<uint32_t>(ERROR_GEN_FAILURE));
    EXPECT_EQ(as.errnoValue(), EACCES);
    EXPECT_EQ(as.text().rfind("cannot set /dev/ttyS0's line: ", 0), 0u) << as.text();
}

TEST(Status, ResultHoldsAValueOrAFailure) {
    Result<std::string> value = std::string("v");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "v");
    EXPECT_TRUE(value.status());

    Result<std::string> failed = Status::Failure(ERROR_BADDB, "damaged");
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.status().code(), static_cast<uint32_t>(ERROR_BADDB));
    // A success given where a value was due is still a failure.
    EXPECT_FALSE(Result<int>(Status::Ok()));
}

}  // namespace
