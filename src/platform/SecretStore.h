#pragma once

#include <optional>
#include <string>

namespace tarnwick {

// Result of a secret-store call, with the numbers the platform's keychain uses, so log lines read
// the same everywhere.
enum class SecretStatus : int {
    success = 0,
    unavailable = -25291,   // the store could not be reached or read
    duplicateItem = -25299, // add: an item with the same service, account and synchronizable exists
    itemNotFound = -25300,
};

// A generic-password item. Items are unique by service, account and `synchronizable`: the same
// service and account may be stored once as synchronizable and once not.
struct SecretItem {
    std::string service;
    std::string account;
    bool synchronizable = false;
    std::string value; // bytes
};

// Selects items by service and account. As in the keychain, a query that does not name
// `synchronizable` matches only items that are not synchronizable.
struct SecretQuery {
    std::string service;
    std::string account;
    std::optional<bool> synchronizable;

    bool matches(const SecretItem& item) const noexcept {
        return item.service == service && item.account == account &&
               item.synchronizable == synchronizable.value_or(false);
    }
};

struct SecretLookup {
    SecretStatus status = SecretStatus::itemNotFound;
    std::optional<std::string> value; // present only with success
};

enum class SecretStoreKind { keyring, file };

// The per-user store of secrets (the keychain's generic passwords). Operations never throw; every
// failure is a status. Safe to call from any thread; adds and updates are atomic across processes.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The first item matching the query.
    virtual SecretLookup find(const SecretQuery& query) noexcept = 0;
    // Adds a new item; duplicateItem when one with the same identity exists (nothing is replaced).
    virtual SecretStatus add(const SecretItem& item) noexcept = 0;
    // Replaces the value of every item matching the query; itemNotFound when none does.
    virtual SecretStatus update(const SecretQuery& query, const std::string& value) noexcept = 0;
    // Deletes every item matching the query; itemNotFound when none did.
    virtual SecretStatus remove(const SecretQuery& query) noexcept = 0;

    // The store the user-defaults key "Tarnwick.secretStore" chooses: "keyring" (the Secret Service),
    // "file" (secrets.json in the configuration folder) or "auto" (the default): the Secret Service
    // when one answers on the session bus, otherwise the file.
    static SecretStore& shared();
    // The process's store of one kind, whatever the setting says.
    static SecretStore& ofKind(SecretStoreKind kind);
};

inline constexpr const char* kSecretStoreDefaultsKey = "Tarnwick.secretStore";

// What shared() uses at this moment (the choice is made anew on every call).
SecretStoreKind chosenSecretStoreKind() noexcept;

} // namespace tarnwick
