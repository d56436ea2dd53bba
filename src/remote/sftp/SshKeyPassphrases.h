#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick {

// Passphrases of SSH key files, kept like the other secrets: in the keyring, or the 0600 file store
// where no keyring answers; never in the accounts file. Each belongs to the key file's absolute path,
// so accounts that share a key share its passphrase.

// The passphrase saved for the key, or none. Never throws.
std::optional<std::string> savedKeyPassphrase(const std::filesystem::path& key) noexcept;
// Saves (or replaces) the key's passphrase; throws Error when no store takes it.
void saveKeyPassphrase(const std::filesystem::path& key, const std::string& passphrase);

} // namespace tarnwick
