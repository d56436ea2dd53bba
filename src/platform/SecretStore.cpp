/*
 * Picks the secret store from a user setting: "keyring" or "file" force a kind, and anything else
 * chooses the keyring only when a Secret Service answers on the session bus. The two stores are
 * function-local statics, so every call returns one of the same two objects.
 */
#include "platform/SecretStore.h"

#include "platform/FileSecretStore.h"
#include "platform/KeyringSecretStore.h"
#include "platform/UserDefaults.h"

namespace tarnwick {

SecretStoreKind chosenSecretStoreKind() noexcept {
    try {
        const auto choice = UserDefaults::standard().stringForKey(kSecretStoreDefaultsKey);
        if (choice == "keyring")
            return SecretStoreKind::keyring;
        if (choice == "file")
            return SecretStoreKind::file;
    } catch (...) {
        // an unreadable setting means "auto"
    }
    // This probe runs on every call to shared().
    return KeyringSecretStore::serviceAnswers() ? SecretStoreKind::keyring : SecretStoreKind::file;
}

SecretStore& SecretStore::ofKind(SecretStoreKind kind) {
    static KeyringSecretStore keyring;
    static FileSecretStore file;
    if (kind == SecretStoreKind::keyring)
        return keyring;
    return file;
}

SecretStore& SecretStore::shared() {
    return ofKind(chosenSecretStoreKind());
}

} // namespace tarnwick
