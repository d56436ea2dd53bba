#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::SyncEngine {

// Whether a hidden name is the temporary file of a download (or of its decryption) that never finished.
bool isDownloadLeftover(std::string_view name) noexcept;

// Removes the given leftovers (relative paths) from the drive; they are stale once the run holds its
// account's lock, since no download of this account is under way then. Links and folders are left
// alone. Logs how many went. Never fails.
void removeDownloadLeftovers(const std::filesystem::path& syncBase,
                             const std::vector<std::string>& paths) noexcept;

} // namespace tarnwick::SyncEngine
