// Planning a drive of N files whose paths fall into every case of the decision tables.
#include "BenchSupport.h"
#include "sync/SyncPlanner.h"

using namespace tarnwick;

namespace {

struct Inputs {
    RemoteListing remote;
    LocalListing local;
    Journal journal;
};

// Out of every 100 paths, how many fall into each case of the decision tables.
struct Share {
    std::size_t paths;
    bool inJournal, onDrive, onServer, editedLocally, changedOnServer;
};
constexpr Share kMix[] = {
    {70, true, true, true, false, false},  // unchanged
    {8, false, false, true, false, false}, // new on the server
    {5, false, true, false, false, false}, // new on the drive
    {5, true, true, true, true, false},    // edited locally
    {5, true, true, true, false, true},    // changed on the server
    {2, true, false, true, false, false},  // deleted locally
    {2, true, true, false, false, false},  // deleted on the server
    {2, true, true, true, true, true},     // conflict
    {1, true, false, false, false, false}, // gone on both
};

const Share& shareOf(std::size_t index) {
    std::size_t slot = index % 100;
    for (const auto& share : kMix) {
        if (slot < share.paths)
            return share;
        slot -= share.paths;
    }
    return kMix[0];
}

void addPath(Inputs& inputs, std::size_t index) {
    const auto path = bench::syntheticPath(index);
    const auto& share = shareOf(index);
    const JournalEntry agreed{1000 + static_cast<std::int64_t>(index % 5000), 1700000000};
    const JournalEntry local = share.editedLocally ? JournalEntry{agreed.size + 1, 1700000500} : agreed;
    const JournalEntry server = share.changedOnServer ? JournalEntry{agreed.size + 2, 1700000900} : agreed;
    if (share.inJournal)
        inputs.journal.insertOrAssign(path, agreed);
    if (share.onDrive)
        inputs.local.entries.push_back({path, local.size, false, local.mtime});
    if (share.onServer)
        inputs.remote.entries.push_back({path, server.size, false, server.mtime});
}

Inputs makeInputs(std::size_t paths) {
    Inputs inputs;
    inputs.journal.reserve(paths);
    for (std::size_t index = 0; index < paths; ++index)
        addPath(inputs, index);
    return inputs;
}

void BM_PlanSync(benchmark::State& state) {
    const auto inputs = makeInputs(static_cast<std::size_t>(state.range(0)));
    std::size_t total = 0;
    for (auto _ : state) {
        auto plan = SyncEngine::planSync(inputs.remote, inputs.local, inputs.journal, true);
        total = plan.total();
        benchmark::DoNotOptimize(plan);
    }
    state.counters["planned"] = static_cast<double>(total);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    bench::reportPeakMemory(state);
}

} // namespace

BENCHMARK(BM_PlanSync)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
