#pragma once

#include <chrono>
#include <filesystem>
#include <sys/types.h>
#include <vector>

namespace tarnwick::drive {

// The running fuse2fs processes that serve this image (given by its absolute path), found through /proc.
// A lazily detached drive keeps its process until the last open file on it is closed, and the image
// must not be checked, grown or mounted again before that process has gone.
std::vector<pid_t> fuse2fsProcessesServing(const std::filesystem::path& image) noexcept;

// Waits until no fuse2fs process serves the image; false when one is still running after `limit`.
bool waitUntilImageReleased(const std::filesystem::path& image, std::chrono::milliseconds limit) noexcept;

} // namespace tarnwick::drive
