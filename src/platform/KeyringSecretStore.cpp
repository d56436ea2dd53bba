/*
 * Implements the secret store over libsecret's synchronous password calls, with one static schema
 * whose three attributes are built from each query. add and update look the item up and then store
 * it, both under a file lock in the configuration folder, so these processes cannot interleave a
 * check with a write. remove clears items under the same lock. serviceAnswers probes the session
 * bus over D-Bus without letting GIO start a bus.
 */
#include "platform/KeyringSecretStore.h"

#include "platform/InterProcessLock.h"
#include "platform/XdgPaths.h"

#include <cstdlib>
#include <filesystem>
#include <libsecret/secret.h>
#include <memory>

namespace tarnwick {
namespace {

constexpr const char* kSchemaName = "Tarnwick.GenericPassword";
constexpr const char* kSecretServiceBusName = "org.freedesktop.secrets";
constexpr int kBusCallTimeoutMilliseconds = 3000;

const SecretSchema* schema() {
    // Built once on first use; value-initialisation zeroes the attribute entries after the third,
    // which ends libsecret's attribute list.
    static const SecretSchema instance = [] {
        SecretSchema filled{};
        filled.name = kSchemaName;
        filled.flags = SECRET_SCHEMA_NONE;
        filled.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        filled.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        filled.attributes[2] = {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_BOOLEAN};
        return filled;
    }();
    return &instance;
}

// Deleters that let unique_ptr release the GLib and libsecret references.
struct HashTableRelease {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
struct SecretValueRelease {
    void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableRelease>;
using Value = std::unique_ptr<SecretValue, SecretValueRelease>;

// The query's attributes; a query without `synchronizable` selects non-synchronizable items, as the
// keychain does, so the attribute is always part of the search.
Attributes attributesOf(const SecretQuery& query) {
    // Keys and values are g_strdup copies that the table frees with g_free, so the query's strings
    // need not outlive the table.
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(query.service.c_str()));
    g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(query.account.c_str()));
    g_hash_table_insert(attributes.get(), g_strdup("synchronizable"),
                        g_strdup(query.synchronizable.value_or(false) ? "true" : "false"));
    return attributes;
}

// Serialises this application's read-then-write sequences (add must not replace, update must find)
// across its processes; the Secret Service itself offers no such operation.
std::unique_ptr<InterProcessLock> lockWrites() {
    const auto folder = xdg::configFolder();
    // Without a configuration folder no lock is returned and callers go on unlocked.
    if (!folder)
        return nullptr;
    xdg::createPrivateFolder(*folder);
    return std::make_unique<InterProcessLock>(*folder / "secrets.lock");
}

SecretLookup lookup(const SecretQuery& query) noexcept {
    GError* error = nullptr;
    const Value value(
        secret_password_lookupv_binary_sync(schema(), attributesOf(query).get(), nullptr, &error));
    // Any error counts as unavailable; a null value without an error means nothing matched.
    if (error != nullptr) {
        g_error_free(error);
        return {SecretStatus::unavailable, std::nullopt};
    }
    if (!value)
        return {SecretStatus::itemNotFound, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The explicit length keeps embedded NUL bytes in the returned value.
    return {SecretStatus::success, std::string(bytes, length)};
}

// Stores the item, replacing one with the same attributes.
SecretStatus store(const SecretQuery& identity, const std::string& value) noexcept {
    const Value secret(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "application/octet-stream"));
    // e.g. service "svc" and account "acct" give the label "svc acct".
    const std::string label = identity.service + " " + identity.account;
    GError* error = nullptr;
    const gboolean stored =
        secret_password_storev_binary_sync(schema(), attributesOf(identity).get(), SECRET_COLLECTION_DEFAULT,
                                           label.c_str(), secret.get(), nullptr, &error);
    if (error != nullptr)
        g_error_free(error);
    // The returned flag, not the error, decides the status.
    return stored ? SecretStatus::success : SecretStatus::unavailable;
}

bool busCallReturnsTrue(GDBusConnection* bus, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    // Asks the bus daemon itself, waiting at most kBusCallTimeoutMilliseconds.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
        nullptr, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMilliseconds, nullptr, &error);
    if (reply == nullptr) {
        g_error_free(error);
        return false;
    }
    bool answer = false;
    // NameHasOwner replies (b); ListActivatableNames replies (as), which is scanned for the Secret
    // Service name; any other reply shape counts as false.
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
        g_variant_get(reply, "(b)", &answer);
    } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) {
        GVariantIter* names = nullptr;
        const gchar* name = nullptr;
        g_variant_get(reply, "(as)", &names);
        // "&s" borrows each string from the reply, so only the iterator and the reply are freed.
        while (!answer && g_variant_iter_next(names, "&s", &name))
            answer = g_strcmp0(name, kSecretServiceBusName) == 0;
        g_variant_iter_free(names);
    }
    g_variant_unref(reply);
    return answer;
}

// GIO would otherwise try to launch a bus of its own (dbus-launch) when none is configured.
bool sessionBusConfigured() {
    // An explicit bus address counts as configured without being checked.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    // Otherwise the per-user bus socket must exist under XDG_RUNTIME_DIR.
    return runtime != nullptr && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

} // namespace

SecretLookup KeyringSecretStore::find(const SecretQuery& query) noexcept {
    return lookup(query);
}

SecretStatus KeyringSecretStore::add(const SecretItem& item) noexcept {
    const SecretQuery identity{item.service, item.account, item.synchronizable};
    const auto lock = lockWrites();
    const SecretLookup existing = lookup(identity);
    // A found item becomes duplicateItem and an unavailable service stays unavailable; only
    // itemNotFound reaches store.
    if (existing.status != SecretStatus::itemNotFound)
        return existing.status == SecretStatus::success ? SecretStatus::duplicateItem : existing.status;
    return store(identity, item.value);
}

SecretStatus KeyringSecretStore::update(const SecretQuery& query, const std::string& value) noexcept {
    const auto lock = lockWrites();
    const SecretLookup existing = lookup(query);
    // update never creates an item: itemNotFound and unavailable are returned unchanged.
    if (existing.status != SecretStatus::success)
        return existing.status;
    return store(query, value);
}

SecretStatus KeyringSecretStore::remove(const SecretQuery& query) noexcept {
    const auto lock = lockWrites();
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clearv_sync(schema(), attributesOf(query).get(), nullptr, &error);
    if (error != nullptr) {
        g_error_free(error);
        return SecretStatus::unavailable;
    }
    // A false result without an error means nothing matched.
    return removed ? SecretStatus::success : SecretStatus::itemNotFound;
}

bool KeyringSecretStore::serviceAnswers() noexcept {
    if (!sessionBusConfigured())
        return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_error_free(error);
        return false;
    }
    const bool answers =
        busCallReturnsTrue(bus, "NameHasOwner", g_variant_new("(s)", kSecretServiceBusName)) ||
        busCallReturnsTrue(bus, "ListActivatableNames", nullptr);
    g_object_unref(bus);
    return answers;
}

} // namespace tarnwick
