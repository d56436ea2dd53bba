// The pace of a transfer: a slow drip fails once a whole window passed below the minimum rate.
#include "platform/Error.h"
#include "remote/TransferRateGuard.h"

#include <gmock/gmock.h>

using namespace tarnwick;
using namespace std::chrono_literals;

TEST(TransferRateGuard, FailsOnlyAfterAWholeWindowBelowTheRate) {
    auto now = std::chrono::steady_clock::time_point{};
    TransferRateGuard guard(100, 60s, nullptr, [&] { return now; });

    // 6,000 bytes a minute is just enough, however it is spread.
    now += 59s;
    guard.add(5999);
    now += 1s;
    guard.add(1);
    // The next minute moves one byte a second: it fails when the minute is over, not before.
    for (int second = 1; second < 60; ++second) {
        now += 1s;
        guard.add(1);
    }
    now += 1s;
    try {
        guard.add(1);
        FAIL() << "a drip of one byte a second passed";
    } catch (const Error& error) {
        EXPECT_THAT(error.message(), ::testing::HasSubstr("too slow"));
    }
}
