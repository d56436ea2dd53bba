/*
 * Works out the secure-folder key side of saving an account, using the key manager for stored keys
 * and password derivation bound to the account id. reencryptionNeeded compares the stored and
 * edited configurations before the save. newKey then gives the key to seal the files with again.
 * storeKeysForSave runs at the save and keeps only the keys the new configuration needs.
 */
#include "app/SecureFolderKeyChange.h"

#include "securefolder/SecureFolderKeyManager.h"

namespace tarnwick::SecureFolderKeyChange {

std::optional<KeyChangeReason>
reencryptionNeeded(const Account& stored, const KeyEdit& edit,
                   const std::optional<std::filesystem::path>& driveOfAccount) {
    const auto& before = stored.config;
    const auto& after = edit.edited;
    if (!before.secureFolderEnabled || !after.secureFolderEnabled || !before.connectionTestCompleted)
        return std::nullopt;
    std::optional<KeyChangeReason> reason;
    if (after.secureFolderKeyMode == SecureFolderKeyMode::customPassword) {
        if (edit.newPassword.empty())
            return std::nullopt;
        const auto remembered =
            SecureFolderKeyManager::getKey(stored.id, SecureFolderKeyMode::customPassword);
        // The new password's derived key is compared with the remembered one, so typing the same
        // password again gives no reason; leaving the automatic key always does.
        if (before.secureFolderKeyMode == SecureFolderKeyMode::autoKeychain ||
            remembered != SecureFolderCrypto::deriveKey(edit.newPassword, stored.id))
            reason = KeyChangeReason::passwordChange;
    } else if (before.secureFolderKeyMode == SecureFolderKeyMode::customPassword) {
        reason = KeyChangeReason::switchToAuto;
    }
    // A known drive with no secure files cancels the reason; with no drive given, the reason
    // stands.
    if (reason && driveOfAccount && secureFilesOnDrive(*driveOfAccount).empty())
        return std::nullopt;
    return reason;
}

std::optional<SecureFolderKey> newKey(KeyChangeReason reason, const Uuid& accountId,
                                      const std::string& password) {
    if (reason == KeyChangeReason::switchToAuto)
        return SecureFolderKeyManager::getOrCreateKey(accountId, SecureFolderKeyMode::autoKeychain, true);
    return SecureFolderCrypto::deriveKey(password, accountId);
}

std::optional<std::string> storeKeysForSave(const Uuid& accountId, const AppGroupConfig& config,
                                            const std::string& password, bool rememberOnDevice) {
    if (!config.secureFolderEnabled) {
        SecureFolderKeyManager::removeKey(accountId);
        return std::nullopt;
    }
    if (config.secureFolderKeyMode == SecureFolderKeyMode::customPassword) {
        // When the key is not remembered, any derived key is removed even if a password was typed.
        // When it is remembered but no password was given, the stored key is kept as it is.
        if (!rememberOnDevice)
            SecureFolderKeyManager::removeDerivedKey(accountId);
        else if (!password.empty() && !SecureFolderKeyManager::saveDerivedKey(
                                          accountId, SecureFolderCrypto::deriveKey(password, accountId)))
            return "Saved, but the Secure Folder password could not be kept (keyring). Sync of @TarnVault "
                   "may fail.";
        return std::nullopt;
    }
    // Automatic mode drops the derived password key first, then makes sure the automatic key
    // exists.
    SecureFolderKeyManager::removeDerivedKey(accountId);
    if (!SecureFolderKeyManager::getOrCreateKey(accountId, SecureFolderKeyMode::autoKeychain, true))
        return "Saved, but Secure Folder key could not be created (keyring). Sync of @TarnVault may fail.";
    return std::nullopt;
}

} // namespace tarnwick::SecureFolderKeyChange
