#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::drive {

// One line of /proc/self/mountinfo: where something is mounted, its type and its source.
struct MountEntry {
    std::filesystem::path mountPoint;
    std::string fileSystemType; // fuse2fs mounts show "fuse.ext4"
    std::string source;         // for fuse2fs, the image path it was given
};

// Parses mountinfo text, undoing the kernel's octal escapes (\040 for a space); malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// This process's mount table; empty when /proc is not readable.
std::vector<MountEntry> readMountTable() noexcept;

// The mount that is visible at `mountPoint` (the last one mounted there), if any.
std::optional<MountEntry> mountAt(const std::vector<MountEntry>& table,
                                  const std::filesystem::path& mountPoint);

// The fuse2fs mounts of this image, wherever they are.
std::vector<MountEntry> mountsOfImage(const std::vector<MountEntry>& table,
                                      const std::filesystem::path& image);

} // namespace tarnwick::drive
