// Enumerating a warm drive of N files (100 files per folder, folders two levels deep).
#include "BenchSupport.h"
#include "sync/LocalTree.h"

#include <fcntl.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

void createTree(const std::filesystem::path& root, std::size_t files) {
    for (std::size_t index = 0; index < files; ++index) {
        // 100 files share each "e" folder, and 100 "e" folders share each "d" folder. For example,
        // index 12345 gives d1/e123/file_12345.txt.
        const auto folder =
            root / ("d" + std::to_string(index / 10000)) / ("e" + std::to_string(index / 100));
        // A folder is created only at the first file of each hundred. This works because indices
        // come in order and each hundred starts at a multiple of 100.
        if (index % 100 == 0)
            std::filesystem::create_directories(folder);
        const auto file = folder / ("file_" + std::to_string(index) + ".txt");
        const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Writes index % 2 bytes, so even-indexed files are empty and odd ones hold "x".
        if (descriptor >= 0 && ::write(descriptor, "x", index % 2) >= 0)
            ::close(descriptor);
    }
}

void BM_EnumerateLocal(benchmark::State& state) {
    bench::ScratchFolder drive;
    createTree(drive.path(), static_cast<std::size_t>(state.range(0)));
    (void)SyncEngine::enumerateLocal(drive.path()); // warm the caches
    std::size_t listed = 0;
    for (auto _ : state) {
        auto listing = SyncEngine::enumerateLocal(drive.path());
        listed = listing.entries.size();
        benchmark::DoNotOptimize(listing);
    }
    // Reports how many entries the last listing returned.
    state.counters["entries"] = static_cast<double>(listed);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    bench::reportPeakMemory(state);
}

} // namespace

BENCHMARK(BM_EnumerateLocal)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);
