// Saving and loading the journal of a drive of N files.
#include "BenchSupport.h"
#include "sync/JournalCoding.h"
#include "sync/SyncJournal.h"

#include <cstdlib>

using namespace tarnwick;

namespace {

// A fixed account, so every iteration saves to and loads from the same journal.
const Uuid kAccount = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// Entry index gives size index*37 % 1'000'000 and mtime 1700000000 + index. For example, index 3
// gives size 111 and mtime 1700000003. The paths are distinct because each embeds its index.
Journal makeJournal(std::size_t entries) {
    Journal journal;
    journal.reserve(entries);
    for (std::size_t index = 0; index < entries; ++index)
        journal.insertOrAssign(bench::syntheticPath(index),
                               JournalEntry{static_cast<std::int64_t>(index * 37 % 1'000'000),
                                            1700000000 + static_cast<std::int64_t>(index)});
    return journal;
}

void BM_JournalSaveAndLoad(benchmark::State& state) {
    bench::ScratchFolder home;
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    const auto journal = makeJournal(static_cast<std::size_t>(state.range(0)));
    const SyncEngine::JournalBinding binding{"files.example.org", "/data",
                                             "sftp|files.example.org|22|me||/data|false|explicit",
                                             "6F1C7A52-0C36-4C58-9E4B-1D1B1C1D1E1F"};
    std::size_t loaded = 0;
    // Each save gets the stamp from the previous load. The first save gets a default-constructed
    // stamp.
    SyncEngine::JournalLoadStamp stamp;
    for (auto _ : state) {
        SyncEngine::saveJournal(journal, kAccount, binding, stamp);
        auto back = SyncEngine::loadJournal(kAccount, binding);
        loaded = back.entries.size();
        stamp = back.stamp;
        benchmark::DoNotOptimize(back);
    }
    // Only the last iteration's load is checked against the number of entries saved.
    if (loaded != journal.size())
        state.SkipWithError("the journal did not load back whole");
    // Measures the file after the loop, when it holds the last save.
    state.counters["file_MiB"] =
        static_cast<double>(std::filesystem::file_size(*SyncEngine::journalFileURL(kAccount))) /
        (1024.0 * 1024.0);
    // Counts entries, so the reported rate is journal entries per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    bench::reportPeakMemory(state);
}

} // namespace

BENCHMARK(BM_JournalSaveAndLoad)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

namespace {

// The two halves without the disk, to show where the time goes.
void BM_JournalEncode(benchmark::State& state) {
    const auto journal = makeJournal(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeJournalFile("files.example.org", "/data", journal));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_JournalDecode(benchmark::State& state) {
    // Encoded once, outside the timed loop, so the measured time is decoding alone.
    const auto bytes = *encodeJournalFile("files.example.org", "/data",
                                          makeJournal(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeJournalFile(bytes));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_JournalEncode)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JournalDecode)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
