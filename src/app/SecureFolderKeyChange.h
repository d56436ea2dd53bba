#pragma once

#include "config/AccountManager.h"
#include "securefolder/SecureFolderCrypto.h"
#include "sync/SecureFolderReencryption.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick {

// Why the secure folder's server files must be sealed again before an edit is saved.
enum class KeyChangeReason { passwordChange, switchToAuto };

// The secure-folder key rules every front end shares when an account is saved: whether the edit
// changes the key the server's files are sealed with, the new key, and the keys kept afterwards.
namespace SecureFolderKeyChange {

// What the secure folder's key will be after the edit: the mode of `edited` and, for a password, the
// new password (empty when none was given and the remembered key stays).
struct KeyEdit {
    AppGroupConfig edited;
    std::string newPassword;
};

// Whether saving the edit over the stored account seals the server's files under another key, so they
// must be re-encrypted first: the secure folder stays on, and either a custom password replaces the
// automatic key or a remembered password with another one, or the automatic key replaces a custom
// password. Never for an account that has not passed a connection test (nothing was synced), nor when
// the mounted drive of the account in use (`driveOfAccount`) holds no secure file.
std::optional<KeyChangeReason> reencryptionNeeded(const Account& stored, const KeyEdit& edit,
                                                  const std::optional<std::filesystem::path>& driveOfAccount);

// The key the files are sealed with after the change: the password's derived key, or the account's
// automatic key (created when missing). None when the automatic key cannot be had.
std::optional<SecureFolderKey> newKey(KeyChangeReason reason, const Uuid& accountId,
                                      const std::string& password);

// The message when newKey gives none.
inline constexpr const char* kCouldNotGetNewKey = "Could not get new key";

// The keys kept for the saved configuration: none with the secure folder off; the derived key of
// `password` (when given and remembered) or none (not remembered) for a custom password; the automatic
// key otherwise. Returns the warning to show with "Saved" when the automatic key could not be created.
std::optional<std::string> storeKeysForSave(const Uuid& accountId, const AppGroupConfig& config,
                                            const std::string& password, bool rememberOnDevice);

} // namespace SecureFolderKeyChange
} // namespace tarnwick
