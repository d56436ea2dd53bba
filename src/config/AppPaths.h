#pragma once

#include <filesystem>
#include <optional>

namespace tarnwick::AppPaths {

// The data folder ($XDG_DATA_HOME/Tarnwick), or none when the platform reports no home. Not created here.
std::optional<std::filesystem::path> applicationSupportBaseURL() noexcept;

// Creates the data folder (mode 0700) with its parents when missing; errors are ignored.
void ensureBaseDirectoryExists() noexcept;

} // namespace tarnwick::AppPaths
