/*
 * Keeps SSH key passphrases in the secret store under one fixed service name, using the key file's
 * absolute, normalised path as the account name. Reads try the shared store first and, when that
 * fails while the keyring is the chosen kind, try the file store. Saves fall back to the file
 * store in the same way, but only when the shared store reports itself unavailable.
 */
#include "remote/sftp/SshKeyPassphrases.h"

#include "platform/Error.h"
#include "platform/SecretStore.h"

namespace tarnwick {
namespace {

constexpr const char* kService = "Tarnwick.sshKeyPassphrase";

// absolute() and lexically_normal() make different spellings of one path meet: "keys/id" run from
// /home/u and "/home/u/./keys/id" both become "/home/u/keys/id", so they share one passphrase.
SecretQuery queryFor(const std::filesystem::path& key) {
    return SecretQuery{kService, std::filesystem::absolute(key).lexically_normal().string(), false};
}

// Update comes first so a saved passphrase is replaced, not duplicated. Only itemNotFound leads to
// an add; any other status, success or failure, is returned as it is.
SecretStatus saveIn(SecretStore& store, const SecretQuery& query, const std::string& passphrase) noexcept {
    const auto updated = store.update(query, passphrase);
    if (updated != SecretStatus::itemNotFound)
        return updated;
    return store.add(SecretItem{query.service, query.account, false, passphrase});
}

} // namespace

std::optional<std::string> savedKeyPassphrase(const std::filesystem::path& key) noexcept {
    // Any exception from the path functions or the store becomes "none", which keeps the noexcept
    // promise.
    try {
        const auto query = queryFor(key);
        auto found = SecretStore::shared().find(query);
        // Saved where no keyring answered (an SSH login), read where one does.
        if (found.status != SecretStatus::success && chosenSecretStoreKind() == SecretStoreKind::keyring)
            found = SecretStore::ofKind(SecretStoreKind::file).find(query);
        return found.status == SecretStatus::success ? found.value : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

void saveKeyPassphrase(const std::filesystem::path& key, const std::string& passphrase) {
    const auto query = queryFor(key);
    auto status = saveIn(SecretStore::shared(), query, passphrase);
    // Only "unavailable" moves on to the file store; a keyring that answered with another failure
    // is reported in the thrown message by its numeric status.
    if (status == SecretStatus::unavailable && chosenSecretStoreKind() == SecretStoreKind::keyring)
        status = saveIn(SecretStore::ofKind(SecretStoreKind::file), query, passphrase);
    if (status != SecretStatus::success)
        throw Error(kAppErrorDomain, 11,
                    "The key's passphrase could not be saved (secret store status " +
                        std::to_string(static_cast<int>(status)) + ").");
}

} // namespace tarnwick
