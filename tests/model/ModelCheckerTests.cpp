// The model checker over a few thousand seeds with every invariant, in shards so they run side by side. A
// failure prints the seed and a shrunk history; `bench/model` runs many more.
#include "model/ModelChecker.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace tarnwick::model {
namespace {

// Shard n covers seeds n*750 up to n*750+749, so the 4 shards check seeds 0 to 2999; for example,
// shard 2 covers 1500 to 2249.
constexpr std::uint64_t kSeedsPerShard = 750;
constexpr std::uint64_t kShards = 4;

// Every invariant with every operation; parameter: the shard.
class ModelCheckerShard : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ModelCheckerShard, EveryInvariantHolds) {
    const auto work = defaultWorkFolder();
    // Constructed before any run, so every journal in the seeds goes to the work folder; the old
    // HOME and XDG values return when the test ends.
    const ModelHome home(work);
    const auto failure = checkSeeds(GetParam() * kSeedsPerShard, kSeedsPerShard, Options{}, work);
    // The streamed message is evaluated only when the expectation fails, which is only when
    // failure holds a value, so the dereference is never reached on success.
    EXPECT_FALSE(failure) << *failure;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelCheckerShard, ::testing::Range<std::uint64_t>(0, kShards));

// The path must be an entry of kPaths; its index is its position there, so the first entry gives
// 0.
Step write(Side side, const char* path) {
    Step step;
    step.kind = Step::Kind::write;
    step.side = side;
    step.path = static_cast<int>(std::find(kPaths.begin(), kPaths.end(), path) - kPaths.begin());
    return step;
}

Step remove(Side side, const char* path) {
    // Built through write so the side and the path lookup are shared; only the kind changes, and
    // every other field keeps its default.
    auto step = write(side, path);
    step.kind = Step::Kind::remove;
    return step;
}

// The step, within the second of the one before.
Step inTheSameSecond(Step step) {
    step.sameSecond = true;
    return step;
}

// A default Step is already a sync that runs to the end with a complete listing and a saved
// journal, so only the concurrent-writer flag is set.
Step syncWithAnotherWriterBeforeTheUpload() {
    Step step;
    step.serverWriteBeforeUpload = true;
    return step;
}

// Shrunk histories of faults the checker found, with the first seed that showed each.
std::vector<std::pair<std::string, std::vector<Step>>> kFoundFaults() {
    // Each bare Step{} is such a complete sync, and every history ends with one, so the invariants
    // are checked after a full run.
    return {
        {"seed 0: an upload is fetched back by the next run", {write(Side::drive, "b"), Step{}}},
        {"seed 11: a local file against a server folder never settles",
         {write(Side::server, "a/x"), write(Side::drive, "a"), Step{}}},
        {"seed 21: a local folder against a server file never settles",
         {write(Side::drive, "d/b"), write(Side::server, "d"), Step{}}},
        {"seed 1: a conflict copy waits for the next run to go up",
         {write(Side::server, "a"), write(Side::drive, "a"), Step{}}},
        {"seed 9: a conflict copy in the run after a first upload",
         {write(Side::drive, "b"), write(Side::server, "b"), Step{}}},
        {"seed 7: a conflict copy in a folder",
         {write(Side::server, "d/a"), write(Side::drive, "d/a"), Step{}}},
        {"a same-size server rewrite within the second of a sync",
         {write(Side::server, "a"), inTheSameSecond(Step{}), inTheSameSecond(write(Side::server, "a")),
          Step{}}},
        {"a same-size drive rewrite within the second of a sync",
         {write(Side::drive, "a"), inTheSameSecond(Step{}), inTheSameSecond(write(Side::drive, "a")),
          Step{}}},
        {"seed 1743: another computer writes a new file's name within the second of its upload",
         {write(Side::drive, "d"), inTheSameSecond(syncWithAnotherWriterBeforeTheUpload()), Step{}}},
        {"seed 1750: a racy entry whose download failed is checked again",
         {write(Side::server, "a/x"), inTheSameSecond(Step{}), inTheSameSecond(write(Side::server, "a/x")),
          [] {
              Step stopped;
              // Zero stops the run before its first server operation; journalSaved keeps its
              // default of true.
              stopped.stopAfter = 0;
              return stopped;
          }(),
          remove(Side::drive, "a"), Step{}}},
        {"seed 13245: a conflict copy under the name of a deleted one is sent, then deleted there",
         {write(Side::drive, "d/b"), write(Side::server, "d/b"), Step{}, remove(Side::drive, "d"),
          write(Side::drive, "d/b"), write(Side::server, "d/b"), Step{}}},
    };
}

// The faults above, as regression cases: each history must keep every invariant.
TEST(ModelCheckerRegression, FoundFaultsStayFixed) {
    // One work folder serves every history; runHistory makes a fresh sandbox below it for each
    // call, so the histories do not see each other's files.
    const auto work = defaultWorkFolder();
    const ModelHome home(work);
    const Options everything;
    for (const auto& [name, history] : kFoundFaults()) {
        const auto failure = runHistory(history, everything, work);
        // As above, failure->detail is read only when the expectation fails, that is, when a
        // failure is present.
        EXPECT_FALSE(failure) << name << ": " << failure->detail << "\n" << describeHistory(history);
    }
}

TEST(ModelCheckerHistory, ASeedAlwaysGivesTheSameHistoryEndingInACompleteRun) {
    const Options options;
    const auto history = generateHistory(42, options);
    EXPECT_EQ(describeHistory(history), describeHistory(generateHistory(42, options)));
    // Seeds 42 and 43 are compared because they give different histories; the three checks after
    // this one need a last step that is a complete run.
    EXPECT_NE(describeHistory(history), describeHistory(generateHistory(43, options)));
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().kind, Step::Kind::sync);
    EXPECT_FALSE(history.back().stopAfter);
    EXPECT_EQ(history.back().listing, Step::Listing::complete);
}

} // namespace
} // namespace tarnwick::model
