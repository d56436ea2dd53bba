/*
 * Keeps a per-account record in user defaults of which secret store holds the account's
 * secure-folder key, and answers where to look for that key or where to put a new one. storeFor
 * uses the record first. Without one, it asks the chosen store and then the other through the
 * caller's holdsKey, skipping the keyring when no Secret Service answers, and otherwise falls back
 * to the chosen store. record keeps only the first answer, so later sessions go on using the same
 * store, and forget removes the entry.
 */
#include "securefolder/SecureFolderKeyStore.h"

#include "config/FPLog.h"
#include "platform/FileSecretStore.h"
#include "platform/KeyringSecretStore.h"
#include "platform/UserDefaults.h"

namespace tarnwick {
namespace {

const char* kindName(SecretStoreKind kind) {
    // Any kind other than keyring is written as "file"; recorded() reads back only these two
    // strings.
    return kind == SecretStoreKind::keyring ? "keyring" : "file";
}

} // namespace

SecretStores SecretStores::system() {
    return {SecretStore::ofKind(SecretStoreKind::keyring), SecretStore::ofKind(SecretStoreKind::file),
            chosenSecretStoreKind, KeyringSecretStore::serviceAnswers};
}

// A missing entry, a value that is not an object, or an unknown string all yield none, so a
// damaged record makes storeFor search again instead of failing.
std::optional<SecretStoreKind> SecureFolderKeyStore::recorded(const Uuid& account) const {
    const auto all = defaults_.valueForKey(kSecureFolderKeyStoresKey);
    if (!all || !all->is_object())
        return std::nullopt;
    const auto entry = all->find(account.text());
    if (entry == all->end() || !entry->is_string())
        return std::nullopt;
    if (*entry == "keyring")
        return SecretStoreKind::keyring;
    if (*entry == "file")
        return SecretStoreKind::file;
    return std::nullopt;
}

SecretStoreKind SecureFolderKeyStore::storeFor(const Uuid& account,
                                               const std::function<bool(SecretStore&)>& holdsKey) const {
    if (const auto kind = recorded(account))
        return *kind;
    const auto chosen = stores_.chosen();
    // Example: if chosen is file, the search order is file and then keyring. The keyring is
    // skipped without being asked when it does not answer.
    const auto other = chosen == SecretStoreKind::keyring ? SecretStoreKind::file : SecretStoreKind::keyring;
    for (const auto kind : {chosen, other}) {
        if (kind == SecretStoreKind::keyring && !stores_.keyringAnswers())
            continue;
        if (holdsKey(stores_.of(kind)))
            return kind;
    }
    // No store holds a key, so the chosen kind is returned, even when it is the keyring that was
    // skipped above.
    return chosen;
}

std::vector<SecretStoreKind> SecureFolderKeyStore::reachable() const {
    if (stores_.keyringAnswers())
        return {SecretStoreKind::keyring, SecretStoreKind::file};
    return {SecretStoreKind::file};
}

void SecureFolderKeyStore::record(const Uuid& account, SecretStoreKind kind) const {
    // An existing record wins, so a session that found the key somewhere else cannot overwrite it.
    if (recorded(account))
        return;
    auto all = defaults_.valueForKey(kSecureFolderKeyStoresKey).value_or(nlohmann::json::object());
    // A stored value that is not an object is replaced by a fresh object, which drops that value.
    if (!all.is_object())
        all = nlohmann::json::object();
    all[account.text()] = kindName(kind);
    defaults_.setValue(kSecureFolderKeyStoresKey, all);
    FPLog::write("[SecureFolder] the key of account " + account.text() + " is kept in the " + kindName(kind) +
                 " store");
}

void SecureFolderKeyStore::forget(const Uuid& account) const {
    auto all = defaults_.valueForKey(kSecureFolderKeyStoresKey);
    // When there is nothing to erase, nothing is written back.
    if (!all || !all->is_object() || !all->contains(account.text()))
        return;
    all->erase(account.text());
    defaults_.setValue(kSecureFolderKeyStoresKey, *all);
}

} // namespace tarnwick
