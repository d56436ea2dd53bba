#pragma once

#include "config/Enumerations.h"
#include "platform/SecretStore.h"
#include "platform/Uuid.h"
#include "securefolder/SecureFolderCrypto.h"
#include "securefolder/SecureFolderKeyStore.h"

#include <optional>
#include <string>

namespace tarnwick {

// The secure-folder keys of every account, kept in the secret store under the service
// "Tarnwick.SecureFolder": the random key as "account.<id>" (synchronizable when asked), a key derived
// from a password as "account.<id>.custom" (never synchronizable). A stored value counts as a key only
// when it is exactly 32 bytes long. Nothing is cached: every call asks the store. No operation throws;
// any thread may call. Without a store parameter, the random key lives in the account's own store
// (SecureFolderKeyStore: recorded when the key is first made or found, both stores searched before a
// key is made) and the derived key in the shared store; the other forms are for tests.
class SecureFolderKeyManager {
public:
    SecureFolderKeyManager() = delete;

    // The key of the mode, or none; never creates one.
    static std::optional<SecureFolderKey> getKey(const Uuid& accountId, SecureFolderKeyMode keyMode);
    static std::optional<SecureFolderKey> getKey(const Uuid& accountId, SecureFolderKeyMode keyMode,
                                                 const SecureFolderKeyStore& stores);
    static std::optional<SecureFolderKey> getKey(const Uuid& accountId, SecureFolderKeyMode keyMode,
                                                 SecretStore& store);
    // Random-key mode: the stored key, or a new one stored now. Password mode: the saved derived key
    // only (a derived key is never created here).
    static std::optional<SecureFolderKey> getOrCreateKey(const Uuid& accountId, SecureFolderKeyMode keyMode,
                                                         bool syncToiCloud);
    static std::optional<SecureFolderKey> getOrCreateKey(const Uuid& accountId, SecureFolderKeyMode keyMode,
                                                         bool syncToiCloud,
                                                         const SecureFolderKeyStore& stores);
    static std::optional<SecureFolderKey> getOrCreateKey(const Uuid& accountId, SecureFolderKeyMode keyMode,
                                                         bool syncToiCloud, SecretStore& store);
    // Adds or replaces the derived key, kept on this computer only; false when the store refused.
    static bool saveDerivedKey(const Uuid& accountId, const SecureFolderKey& key,
                               SecretStore& store = SecretStore::shared());
    static void removeDerivedKey(const Uuid& accountId, SecretStore& store = SecretStore::shared());
    // Deletes the account's non-synchronizable keys (random and derived), as on account removal. A
    // random key stored as synchronizable is left for the other computers that may share it. Without a
    // store: from both stores, and the account's store is forgotten.
    static void removeKey(const Uuid& accountId);
    static void removeKey(const Uuid& accountId, const SecureFolderKeyStore& stores);
    static void removeKey(const Uuid& accountId, SecretStore& store);

private:
    static std::optional<SecureFolderKey>
    getKeyFromKeychain(const std::string& accountKey, std::optional<bool> synchronizable, SecretStore& store);
    static bool saveAutoKey(const SecureFolderKey& key, const std::string& accountKey, bool syncToiCloud,
                            SecretStore& store);
    static std::optional<SecureFolderKey> getOrCreateAutoKey(const Uuid& accountId, bool syncToiCloud,
                                                             SecretStore& store);
    static std::optional<SecureFolderKey> findAutoKey(const std::string& accountKey, SecretStore& store);
    static SecretStoreKind autoKeyStore(const Uuid& accountId, const SecureFolderKeyStore& stores);
};

inline constexpr const char* kSecureFolderKeyService = "Tarnwick.SecureFolder";

} // namespace tarnwick
