/*
 * Finds the live fuse2fs processes that serve a given image, by reading /proc. Each numeric
 * entry's NUL-separated command line is split into arguments. A process matches when its program
 * file name is fuse2fs and a later argument equals the image path exactly. waitUntilImageReleased
 * repeats that scan every 50 ms until none remain or its time is up.
 */
#include "drive/Fuse2fsProcesses.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <thread>

namespace tarnwick::drive {
namespace {

std::vector<std::string> commandLineOf(const std::filesystem::path& processFolder) {
    std::vector<std::string> arguments;
    const auto text = readWholeFile(processFolder / "cmdline").value_or("");
    for (size_t start = 0; start < text.size();) {
        // "fuse2fs\0/data/x.img\0/home/u/Tarnwick\0" gives three arguments, and the final NUL adds
        // no empty one because the loop stops at the end.
        const size_t end = std::min(text.find('\0', start), text.size());
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// A zombie has an empty command line, so only live processes match.
bool servesImage(const std::vector<std::string>& arguments, const std::string& image) {
    if (arguments.empty() || std::filesystem::path(arguments.front()).filename() != "fuse2fs")
        return false;
    // The arguments are compared as plain strings, so a process given the same image under a
    // differently written path is not found.
    return std::find(arguments.begin() + 1, arguments.end(), image) != arguments.end();
}

} // namespace

std::vector<pid_t> fuse2fsProcessesServing(const std::filesystem::path& image) noexcept {
    std::vector<pid_t> processes;
    try {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            // Only the numeric entries of /proc are processes; names such as "self" or "cpuinfo"
            // are skipped.
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            if (servesImage(commandLineOf(entry.path()), image.string()))
                processes.push_back(static_cast<pid_t>(std::stol(name)));
        }
    } catch (...) {
        // Processes come and go while we look; what was seen so far is the answer.
    }
    return processes;
}

bool waitUntilImageReleased(const std::filesystem::path& image, std::chrono::milliseconds limit) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The scan runs at least once, so a zero limit still gives true when nothing serves the image.
    while (!fuse2fsProcessesServing(image).empty()) {
        // The deadline is checked only after a scan still finds a process, so false always means
        // the image was still being served.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace tarnwick::drive
