#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick {

// The answer to a mount request: the drive root, or why there is none.
struct DriveMountResult {
    std::optional<std::filesystem::path> folder; // the drive root the sync engine works on
    std::string failureMessage;                  // a sentence for the user when folder is none

    static DriveMountResult mounted(std::filesystem::path folder) { return {std::move(folder), {}}; }
    static DriveMountResult failed(std::string message) { return {std::nullopt, std::move(message)}; }
};

} // namespace tarnwick
