// The owned descriptor: closed exactly once, by whoever owns it last.
#include "platform/linux/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace {

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesWhatItOwnsOnceAndNothingElse) {
    int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        layer::UniqueFd owner(raw);
        layer::UniqueFd moved(std::move(owner));
        EXPECT_FALSE(owner);  // NOLINT: the moved-from state is what is tested
        ASSERT_TRUE(moved);
        layer::UniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.get(), raw);
        EXPECT_TRUE(IsOpen(raw));
    }
    EXPECT_FALSE(IsOpen(raw));

    raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        layer::UniqueFd owner(raw);
        EXPECT_EQ(owner.Release(), raw);
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(IsOpen(raw));  // released: the caller closes it

    int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    {
        layer::UniqueFd owner(raw);
        owner.Reset(other);
        EXPECT_FALSE(IsOpen(raw));
        EXPECT_TRUE(IsOpen(other));
    }
    EXPECT_FALSE(IsOpen(other));
}

}  // namespace
