// The settings window's derived lines: byte counts, free space, the countdown and "Sync now" results.
#include "app/SettingsStatusTexts.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::SettingsStatusTexts;
using namespace std::chrono_literals;

// formatBytes prints whole bytes below 1024 and otherwise one decimal in the largest unit reached,
// up to GB; 1048575 bytes round to 1024.0 KB without switching to MB, and with no unit above GB,
// 5×10^12 bytes show as 4656.6 GB.
TEST(SettingsStatusTextsTest, FormatBytesChangesUnitExactlyAtEachPowerOf1024) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {{0, "0 B"},
                                                                     {1023, "1023 B"},
                                                                     {1024, "1.0 KB"},
                                                                     {1'048'575, "1024.0 KB"},
                                                                     {1'048'576, "1.0 MB"},
                                                                     {1'073'741'823, "1024.0 MB"},
                                                                     {1'073'741'824, "1.0 GB"},
                                                                     {5'000'000'000'000, "4656.6 GB"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatBytes(bytes), text) << bytes;
}

TEST(SettingsStatusTextsTest, FreeSpaceNeedsAPositiveTotalAndNeverShowsANegativeAmount) {
    EXPECT_EQ(remoteFreeSpace(std::nullopt), "not available yet (sync or Test).");
    EXPECT_EQ(remoteFreeSpace(RemoteDiskSpace{0, 0}), "not available yet (sync or Test).");
    EXPECT_EQ(remoteFreeSpace(RemoteDiskSpace{30'000'000'000, 100'000'000'000}),
              "70% free (65.2 GB of 93.1 GB). Updated after each sync.");
    EXPECT_EQ(remoteFreeSpace(RemoteDiskSpace{2, 3}), "33% free (1 B of 3 B). Updated after each sync.");
    EXPECT_EQ(remoteFreeSpace(RemoteDiskSpace{150, 100}),
              "-50% free (0 B of 100 B). Updated after each sync.");
    // Servers that report huge totals (object stores, quota-less shares) overflow 64-bit arithmetic.
    EXPECT_EQ(remoteFreeSpace(RemoteDiskSpace{1'000'000'000'000'000'000, 9'000'000'000'000'000'000}),
              "88% free (7450580596.9 GB of 8381903171.5 GB). Updated after each sync.");
    // With used at -9×10^18 and the same total, free bytes would be 1.8×10^19, above INT64_MAX, so
    // freeBytes stops there while freePercent still gives 200.
    EXPECT_EQ(freePercent(RemoteDiskSpace{-9'000'000'000'000'000'000, 9'000'000'000'000'000'000}), 200);
    EXPECT_EQ(freeBytes(RemoteDiskSpace{-9'000'000'000'000'000'000, 9'000'000'000'000'000'000}), INT64_MAX);
}

// Half a second rounds up, so 59.5 s shows 60s and 59.499 s shows 59s, and 0.4 s ahead still shows
// 0s; at or past the fire date, or with none, there is no line.
TEST(SettingsStatusTextsTest, TheCountdownRoundsToTheNearestSecondAndStopsAtTheFireDate) {
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(countdownLine(now + 59500ms, now), "Next automatic sync in 60s");
    EXPECT_EQ(countdownLine(now + 59499ms, now), "Next automatic sync in 59s");
    EXPECT_EQ(countdownLine(now + 400ms, now), "Next automatic sync in 0s");
    EXPECT_EQ(countdownLine(now, now), std::nullopt);
    EXPECT_EQ(countdownLine(now - 5s, now), std::nullopt);
    EXPECT_EQ(countdownLine(std::nullopt, now), std::nullopt);
}

// std::nullopt means the run finished; any other message gets the Help hint added, except the one
// saying a run is already going and will repeat.
TEST(SettingsStatusTextsTest, SyncNowResultPointsToTheHelpExceptForAFoldedRequest) {
    EXPECT_EQ(syncNowResult(std::nullopt), "Finished.");
    EXPECT_EQ(syncNowResult("Sync already running; will sync again when it finishes."),
              "Sync already running; will sync again when it finishes.");
    EXPECT_EQ(syncNowResult("No connection."),
              "No connection. If the drive spins or doesn\u2019t appear, see Help.");
}
