#pragma once

#include "platform/SecretStore.h"
#include "platform/Uuid.h"

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

class UserDefaults;

// The user-defaults key that records, per account, which store holds its random secure-folder key:
// an object from the account's UUID to "keyring" or "file".
inline constexpr const char* kSecureFolderKeyStoresKey = "Tarnwick.secureFolderKeyStores";

// The two secret stores a session may reach, and which of them it would choose today.
struct SecretStores {
    SecretStore& keyring;
    SecretStore& file;
    // The kind the session chooses now (the setting, or whether a Secret Service answers).
    std::function<SecretStoreKind()> chosen;
    // Whether asking the keyring is worth it: without a Secret Service every lookup only times out.
    std::function<bool()> keyringAnswers;

    // The application's stores and choice.
    static SecretStores system();
    SecretStore& of(SecretStoreKind kind) const noexcept {
        return kind == SecretStoreKind::keyring ? keyring : file;
    }
};

// Where an account's random key lives. Sessions differ in what they reach (a desktop session has the
// keyring, an SSH login may not), so the store is recorded when the key is first made or first found
// and used from then on: a session that cannot reach it gets no key rather than a second, different one.
class SecureFolderKeyStore {
public:
    SecureFolderKeyStore(const SecretStores& stores, UserDefaults& defaults)
        : stores_(stores), defaults_(defaults) {}

    // The recorded store; else the store that already holds the account's key (the chosen one looked in
    // first); else the chosen store, where a new key is to go. `holdsKey` tells whether a key of the
    // account was found there (false for a recorded store, which is not asked here).
    SecretStoreKind storeFor(const Uuid& account, const std::function<bool(SecretStore&)>& holdsKey) const;
    // Records the store that holds the account's key, unless one is recorded already.
    void record(const Uuid& account, SecretStoreKind kind) const;
    // Forgets the account's store, when its key is removed.
    void forget(const Uuid& account) const;
    SecretStore& store(SecretStoreKind kind) const noexcept { return stores_.of(kind); }
    // The kinds this session can ask: the file always, the keyring when a Secret Service answers.
    std::vector<SecretStoreKind> reachable() const;

private:
    std::optional<SecretStoreKind> recorded(const Uuid& account) const;

    const SecretStores& stores_;
    UserDefaults& defaults_;
};

} // namespace tarnwick
