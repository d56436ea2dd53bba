#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::drive {

// The full path of a system tool: PATH first, then /usr/sbin and /sbin, which a desktop user's PATH
// often lacks although mkfs.ext4, e2fsck and resize2fs live there. None when it is not installed.
std::optional<std::filesystem::path> findTool(const std::string& name) noexcept;

// How one tool run went, in the words the debug log needs.
struct ToolRun {
    bool started = false;
    std::string startError;    // why the program could not be started
    int exitStatus = -1;       // 128 + signal when killed
    std::string standardError; // trimmed of surrounding white space
    bool succeeded() const noexcept { return started && exitStatus == 0; }
};

// Runs a tool (found with findTool) without a shell and waits for it; stdout is discarded. A tool that
// runs longer than `limit` is killed and reported as failed.
ToolRun runTool(const std::string& tool, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit) noexcept;

} // namespace tarnwick::drive
