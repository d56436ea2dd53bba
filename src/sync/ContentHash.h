#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::SyncEngine {

// SHA-256 of what an open file holds from its current position to its end, lower-case hex; none when
// it cannot be read.
std::optional<std::string> contentHashOfDescriptor(int descriptor) noexcept;

// The same for a file named by path (a file of the run's own, never one on the drive: those are
// opened through their folder, see DriveFileLocation::contentHash).
std::optional<std::string> contentHashOfFile(const std::filesystem::path& file) noexcept;

} // namespace tarnwick::SyncEngine
