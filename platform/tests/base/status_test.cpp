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
