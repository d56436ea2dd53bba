/*
 * Finds, creates, saves and removes secure-folder keys in secret stores under names built from the
 * account identifier. Forms without a store use the system stores; forms taking a
 * SecureFolderKeyStore send password mode to the shared store and otherwise pick a store through
 * autoKeyStore and record it after a hit; forms taking one SecretStore do the lookups. A random
 * key is looked up synchronizable first, then not, and creation rereads the store when adding
 * fails, so concurrent creators settle on whichever key was stored.
 */
#include "securefolder/SecureFolderKeyManager.h"

#include "config/FPLog.h"
#include "platform/UserDefaults.h"

#include <algorithm>

namespace tarnwick {
namespace {

// The random key's name; derivedAccountKey appends ".custom" to it.
std::string autoAccountKey(const Uuid& accountId) {
    return "account." + accountId.text();
}

std::string derivedAccountKey(const Uuid& accountId) {
    return autoAccountKey(accountId) + ".custom";
}

// The 32 raw key bytes as a string, the value form that add and update are given.
std::string keyBytes(const SecureFolderKey& key) {
    return std::string(key.begin(), key.end());
}

// The application's stores, with the record in the standard user defaults.
SecureFolderKeyStore systemKeyStore() {
    // Built once on first use as a function-local static; each call wraps it in a new
    // SecureFolderKeyStore with the standard defaults.
    static const SecretStores stores = SecretStores::system();
    return SecureFolderKeyStore(stores, UserDefaults::standard());
}

} // namespace

SecretStoreKind SecureFolderKeyManager::autoKeyStore(const Uuid& accountId,
                                                     const SecureFolderKeyStore& stores) {
    const auto accountKey = autoAccountKey(accountId);
    // The predicate tells storeFor whether a store already holds this account's random key, under
    // either synchronizable setting.
    return stores.storeFor(accountId,
                           [&](SecretStore& store) { return findAutoKey(accountKey, store).has_value(); });
}

std::optional<SecureFolderKey> SecureFolderKeyManager::getKey(const Uuid& accountId,
                                                              SecureFolderKeyMode keyMode) {
    return getKey(accountId, keyMode, systemKeyStore());
}

std::optional<SecureFolderKey> SecureFolderKeyManager::getKey(const Uuid& accountId,
                                                              SecureFolderKeyMode keyMode,
                                                              const SecureFolderKeyStore& stores) {
    // Password mode skips the store choice and the record, reading the derived key from the shared
    // store.
    if (keyMode == SecureFolderKeyMode::customPassword)
        return getKey(accountId, keyMode, SecretStore::shared());
    const auto kind = autoKeyStore(accountId, stores);
    auto key = findAutoKey(autoAccountKey(accountId), stores.store(kind));
    // Only a found key records the chosen store, so a miss leaves the record as it was.
    if (key)
        stores.record(accountId, kind);
    return key;
}

std::optional<SecureFolderKey> SecureFolderKeyManager::getOrCreateKey(const Uuid& accountId,
                                                                      SecureFolderKeyMode keyMode,
                                                                      bool syncToiCloud) {
    return getOrCreateKey(accountId, keyMode, syncToiCloud, systemKeyStore());
}

std::optional<SecureFolderKey> SecureFolderKeyManager::getOrCreateKey(const Uuid& accountId,
                                                                      SecureFolderKeyMode keyMode,
                                                                      bool syncToiCloud,
                                                                      const SecureFolderKeyStore& stores) {
    if (keyMode == SecureFolderKeyMode::customPassword)
        return getOrCreateKey(accountId, keyMode, syncToiCloud, SecretStore::shared());
    const auto kind = autoKeyStore(accountId, stores);
    auto key = getOrCreateAutoKey(accountId, syncToiCloud, stores.store(kind));
    // Recorded whether the key was found or newly created, as long as one came back.
    if (key)
        stores.record(accountId, kind);
    return key;
}

void SecureFolderKeyManager::removeKey(const Uuid& accountId) {
    removeKey(accountId, systemKeyStore());
}

void SecureFolderKeyManager::removeKey(const Uuid& accountId, const SecureFolderKeyStore& stores) {
    // Each reachable store is cleared before the record is dropped, so nothing stays recorded for
    // an account whose keys were removed.
    for (const auto kind : stores.reachable())
        removeKey(accountId, stores.store(kind));
    stores.forget(accountId);
}

std::optional<SecureFolderKey> SecureFolderKeyManager::getKeyFromKeychain(const std::string& accountKey,
                                                                          std::optional<bool> synchronizable,
                                                                          SecretStore& store) {
    const SecretLookup found = store.find({kSecureFolderKeyService, accountKey, synchronizable});
    SecureFolderKey key{};
    // A failed lookup, an empty value or a value of any length other than 32 all give none, so a
    // damaged entry reads as missing.
    if (found.status != SecretStatus::success || !found.value || found.value->size() != key.size())
        return std::nullopt;
    std::copy(found.value->begin(), found.value->end(), key.begin());
    return key;
}

std::optional<SecureFolderKey> SecureFolderKeyManager::findAutoKey(const std::string& accountKey,
                                                                   SecretStore& store) {
    // The synchronizable entry wins when both exist.
    if (auto key = getKeyFromKeychain(accountKey, true, store))
        return key;
    return getKeyFromKeychain(accountKey, false, store);
}

std::optional<SecureFolderKey>
SecureFolderKeyManager::getKey(const Uuid& accountId, SecureFolderKeyMode keyMode, SecretStore& store) {
    if (keyMode == SecureFolderKeyMode::customPassword)
        return getKeyFromKeychain(derivedAccountKey(accountId), std::nullopt, store);
    return findAutoKey(autoAccountKey(accountId), store);
}

std::optional<SecureFolderKey> SecureFolderKeyManager::getOrCreateKey(const Uuid& accountId,
                                                                      SecureFolderKeyMode keyMode,
                                                                      bool syncToiCloud, SecretStore& store) {
    // Any mode other than autoKeychain falls to the derived-key lookup, which never creates a key.
    if (keyMode == SecureFolderKeyMode::autoKeychain)
        return getOrCreateAutoKey(accountId, syncToiCloud, store);
    return getKeyFromKeychain(derivedAccountKey(accountId), std::nullopt, store);
}

bool SecureFolderKeyManager::saveAutoKey(const SecureFolderKey& key, const std::string& accountKey,
                                         bool syncToiCloud, SecretStore& store) {
    const SecretStatus status = store.add({kSecureFolderKeyService, accountKey, syncToiCloud, keyBytes(key)});
    if (status == SecretStatus::success)
        return true;
    // Only the name and status are logged, never the key.
    FPLog::write("[SecureFolder] saveAutoKey failed accountKey=" + accountKey +
                 " status=" + std::to_string(static_cast<int>(status)));
    return false;
}

std::optional<SecureFolderKey>
SecureFolderKeyManager::getOrCreateAutoKey(const Uuid& accountId, bool syncToiCloud, SecretStore& store) {
    const std::string accountKey = autoAccountKey(accountId);
    // An existing key is never replaced, so repeated calls return the same key.
    if (auto existing = findAutoKey(accountKey, store))
        return existing;
    SecureFolderKey created{};
    try {
        created = SecureFolderCrypto::generateKey();
    } catch (const Error& error) {
        FPLog::write("[SecureFolder] could not generate key for account " + accountId.text() + ": " +
                     error.message());
        return std::nullopt;
    }
    if (saveAutoKey(created, accountKey, syncToiCloud, store)) {
        FPLog::write("[SecureFolder] created new key for account " + accountId.text());
        return created;
    }
    // Another caller may have stored its key first; both must end with that one.
    auto stored = findAutoKey(accountKey, store);
    if (stored)
        FPLog::write("[SecureFolder] using existing key for account " + accountId.text() +
                     " (add had failed)");
    // If the reread also finds nothing, none is returned and the failure stays only in the log.
    return stored;
}

bool SecureFolderKeyManager::saveDerivedKey(const Uuid& accountId, const SecureFolderKey& key,
                                            SecretStore& store) {
    const std::string accountKey = derivedAccountKey(accountId);
    const SecretQuery existing{kSecureFolderKeyService, accountKey, std::nullopt};
    // An existing entry of either synchronizable setting is updated in place; only a new entry is
    // added, as not synchronizable.
    if (store.find(existing).status == SecretStatus::success)
        return store.update(existing, keyBytes(key)) == SecretStatus::success;
    if (store.add({kSecureFolderKeyService, accountKey, false, keyBytes(key)}) != SecretStatus::success)
        return false;
    // Only a newly added entry is logged; an update returns without a log line.
    FPLog::write("[SecureFolder] saved derived key for account " + accountId.text() + " (this device only)");
    return true;
}

void SecureFolderKeyManager::removeDerivedKey(const Uuid& accountId, SecretStore& store) {
    store.remove({kSecureFolderKeyService, derivedAccountKey(accountId), std::nullopt});
}

void SecureFolderKeyManager::removeKey(const Uuid& accountId, SecretStore& store) {
    // Both names are removed with the synchronizable setting left open in the query.
    store.remove({kSecureFolderKeyService, autoAccountKey(accountId), std::nullopt});
    store.remove({kSecureFolderKeyService, derivedAccountKey(accountId), std::nullopt});
}

} // namespace tarnwick
