#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct ChildProcessRequest {
    // argv; the first element is the program, looked up in PATH when it has no "/". No shell.
    std::vector<std::string> arguments;
    // The whole environment of the child; none = inherit this process's environment.
    std::optional<std::map<std::string, std::string>> environment;
    std::optional<std::filesystem::path> workingDirectory;
    // Written to the child's standard input, which is then closed.
    std::string standardInput;
    // Stderr goes into standardOutput, interleaved as the child wrote it.
    bool mergeStandardError = false;
    // The child is killed (SIGKILL) when it runs longer than this.
    std::optional<std::chrono::milliseconds> timeLimit;
    // Called on the calling thread with each chunk read from stdout (after merging), e.g. for progress.
    std::function<void(std::string_view)> onStandardOutput;
    // Set from another thread to kill the child early.
    const std::atomic<bool>* cancel = nullptr;
    // The child is killed (SIGKILL) when this process ends, however it ends: a child that works on
    // data this process feeds it would otherwise take a cut-off feed for the whole and act on it.
    bool endsWithThisProcess = false;
    // No file the child writes may grow past this many bytes: a write beyond fails (EFBIG), so a child
    // that copies outside data into files cannot fill the disk. None: no limit.
    std::optional<std::uint64_t> fileSizeLimit;
};

struct ChildProcessResult {
    // The exit status, or 128 + signal number when the child was killed by a signal.
    int exitStatus = 0;
    bool timedOut = false;
    bool cancelled = false;
    std::string standardOutput;
    std::string standardError;
};

// Runs a child process to its end and collects its output, reading both pipes together so a child
// that fills one of them never deadlocks. Throws Error when the program cannot be started.
ChildProcessResult runChildProcess(const ChildProcessRequest& request);

// This process's environment as a map, to adjust before handing it to a child.
std::map<std::string, std::string> currentEnvironment();

} // namespace tarnwick
