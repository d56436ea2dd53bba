#pragma once

#include <benchmark/benchmark.h>
#include <filesystem>
#include <string>

namespace tarnwick::bench {

// A fresh folder below the system's temporary folder, removed with its content at destruction.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// The i-th of a family of realistic relative paths ("projects/p12/src/m3/file_0004567.txt").
std::string syntheticPath(std::size_t index);

// Adds the process's peak resident memory so far, in MiB, as the counter "peak_MiB".
void reportPeakMemory(benchmark::State& state);

} // namespace tarnwick::bench
