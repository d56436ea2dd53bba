#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarnwick::drive {

// What the drive manager needs to know of an ext4 image before it mounts it.
struct Ext4ImageState {
    // False after a crash: fuse2fs marks the file system clean only when it exits normally.
    bool clean = false;
    std::uint64_t capacityBytes = 0;
};

// Reads the image's superblock; none when the file is unreadable or holds no ext2/3/4 file system.
std::optional<Ext4ImageState> readExt4ImageState(const std::filesystem::path& image) noexcept;

} // namespace tarnwick::drive
