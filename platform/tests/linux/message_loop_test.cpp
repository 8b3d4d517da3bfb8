// The event loop on its own: a posted task, a watched descriptor, an extra
// descriptor, a wake from another thread, a repeating timer.
#include "platform/linux/message_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int kDeadlineMs = 20000;

TEST(EventLoop, PostWatchWakeAndTimers) {
    auto loop = layer::CreateEventLoop();
    ASSERT_TRUE(loop);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    int posted = 0, readable = 0, fired = 0;
    loop->Post([&] { ++posted; });
    uint64_t watch = loop->Watch(pipeFds[0], POLLIN, [&](short revents) {
        readable += (revents & POLLIN) != 0;
        char c;
        ASSERT_EQ(read(pipeFds[0], &c, 1), 1);
    });
    EXPECT_EQ(loop->Turn({}, kDeadlineMs), -1);
    EXPECT_EQ(posted, 1);
    ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    loop->Turn({}, kDeadlineMs);
    EXPECT_EQ(readable, 1);
    EXPECT_TRUE(loop->Unwatch(watch));
    EXPECT_FALSE(loop->Unwatch(watch));

    int extra[] = {pipeFds[0]};
    ASSERT_EQ(write(pipeFds[1], "y", 1), 1);
    EXPECT_EQ(loop->Turn(extra, kDeadlineMs), 0);  // an extra descriptor, not a watch
    EXPECT_EQ(readable, 1);

    std::thread waker([&] { loop->Wake(); });
    EXPECT_EQ(loop->Turn({}, -1), -1);  // ends on the wake alone
    waker.join();

    uint64_t timer = loop->AddTimer(5ms, [&] { ++fired; });
    while (fired < 3)
        loop->Turn({}, kDeadlineMs);
    EXPECT_TRUE(loop->RemoveTimer(timer));
    close(pipeFds[0]);
    close(pipeFds[1]);
}

}  // namespace
