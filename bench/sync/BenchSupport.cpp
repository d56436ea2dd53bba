/*
 * Helpers for the sync benchmarks. It gives a scratch folder made by mkdtemp and removed with its
 * content on destruction, a path generator that depends only on its index, and a counter for the
 * process's peak memory.
 */
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/resource.h>

namespace tarnwick::bench {

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    // Removal errors are ignored so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string syntheticPath(std::size_t index) {
    char path[96];
    // For example, index 4567 gives "projects/p8/src/m4/file_0004567.txt", because 4567 % 97 = 8
    // and 4567 % 13 = 4.
    std::snprintf(path, sizeof path, "projects/p%zu/src/m%zu/file_%07zu.txt", index % 97, index % 13, index);
    return path;
}

void reportPeakMemory(benchmark::State& state) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace tarnwick::bench
