/*
 * Checks EventLoop: work posted from any thread runs in posting order on the thread that drives
 * the loop, delayed work waits for its time, and runUntil reports whether its condition became
 * true before the limit.
 */
#include "platform/EventLoop.h"

#include <gtest/gtest.h>
#include <thread>

using namespace tarnwick;
using namespace std::chrono_literals;

TEST(EventLoop, RunsPostedWorkInOrderOnItsOwnThread) {
    EventLoop loop;
    std::vector<int> order;
    loop.postAfter(30ms, [&] { order.push_back(3); });
    loop.post([&] { order.push_back(1); });
    // The task is posted from another thread but run by runUntilIdle on this one, so isMainThread
    // is true and 2 is recorded.
    std::thread worker([&] { loop.post([&] { order.push_back(loop.isMainThread() ? 2 : -2); }); });
    worker.join();
    // runUntilIdle counts all three tasks, including the delayed one it has to wait for.
    EXPECT_EQ(loop.runUntilIdle(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(EventLoop, DelayedWorkWaitsForItsTime) {
    EventLoop loop;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration ranAfter{};
    loop.postAfter(50ms, [&] { ranAfter = std::chrono::steady_clock::now() - start; });
    loop.runUntilIdle();
    EXPECT_GE(ranAfter, 50ms);
}

TEST(EventLoop, RunUntilStopsWhenDoneOrAtTheLimit) {
    EventLoop loop;
    bool done = false;
    std::thread worker([&] { loop.post([&] { done = true; }); });
    EXPECT_TRUE(loop.runUntil([&] { return done; }, 5s));
    worker.join();
    // Nothing is posted, so the predicate stays false and runUntil returns false after 20 ms.
    EXPECT_FALSE(loop.runUntil([] { return false; }, 20ms));
}
