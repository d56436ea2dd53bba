/*
 * Keeps secret items as a JSON array under "items" in one file, with each value hex-encoded so
 * arbitrary bytes survive JSON. find reads the file directly. add, update and remove go through
 * modify, which locks a sibling ".lock" file, loads the items and applies the change. modify
 * rewrites the whole file with mode 0600 only when the change reports success.
 */
#include "platform/FileSecretStore.h"

#include "platform/AtomicFile.h"
#include "platform/InterProcessLock.h"
#include "platform/XdgPaths.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tarnwick {
namespace {

constexpr const char* kSecretsFileName = "secrets.json";

// Two lowercase digits per byte, high nibble first: byte 0x3A becomes "3a".
std::string toHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xF]);
    }
    return hex;
}

std::string fromHex(const std::string& hex) {
    // An odd length throws, and load treats any exception as an unreadable file.
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("odd hex length");
    std::string bytes;
    for (size_t index = 0; index < hex.size(); index += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(index, 2), nullptr, 16)));
    return bytes;
}

nlohmann::json encodeItem(const SecretItem& item) {
    return {{"service", item.service},
            {"account", item.account},
            {"synchronizable", item.synchronizable},
            {"value", toHex(item.value)}};
}

// A missing key or a wrong type throws from at() or get(), which load catches.
SecretItem decodeItem(const nlohmann::json& json) {
    return {json.at("service").get<std::string>(), json.at("account").get<std::string>(),
            json.at("synchronizable").get<bool>(), fromHex(json.at("value").get<std::string>())};
}

std::filesystem::path lockFileFor(const std::filesystem::path& file) {
    // e.g. secrets.json is locked through secrets.json.lock.
    return file.string() + ".lock";
}

} // namespace

std::optional<std::filesystem::path> FileSecretStore::file() const noexcept {
    if (file_)
        return file_;
    const auto folder = xdg::configFolder();
    if (!folder)
        return std::nullopt;
    return *folder / kSecretsFileName;
}

std::optional<FileSecretStore::Items>
FileSecretStore::load(const std::filesystem::path& file) const noexcept {
    std::error_code error;
    // A missing file is an empty store, but a failing existence check is unavailable, so an
    // unreadable folder is never taken for an empty one.
    if (!std::filesystem::exists(file, error))
        return error ? std::nullopt : std::optional<Items>(Items{});
    const auto content = readWholeFile(file);
    if (!content)
        return std::nullopt;
    try {
        const auto document = nlohmann::json::parse(*content);
        Items items;
        // A document without "items" throws from at() and counts as unreadable, like malformed
        // JSON.
        for (const auto& json : document.at("items"))
            items.push_back(decodeItem(json));
        return items;
    } catch (...) {
        return std::nullopt;
    }
}

bool FileSecretStore::store(const std::filesystem::path& file, const Items& items) noexcept {
    try {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& item : items)
            list.push_back(encodeItem(item));
        writeFileAtomically(file, nlohmann::json{{"items", list}}.dump(2) + "\n", 0600);
        return true;
    } catch (...) {
        return false;
    }
}

template <typename Change> SecretStatus FileSecretStore::modify(Change change) noexcept {
    const auto path = file();
    if (!path)
        return SecretStatus::unavailable;
    // The folder must exist before the lock file can be created in it.
    xdg::createPrivateFolder(path->parent_path());
    const InterProcessLock lock(lockFileFor(*path));
    // Loads only after taking the lock, so the change sees the latest file; a failed lock or load
    // returns unavailable without writing.
    auto items = load(*path);
    if (!lock.locked() || !items)
        return SecretStatus::unavailable;
    const SecretStatus status = change(*items);
    // Only success writes: duplicateItem and itemNotFound leave the file as it was.
    if (status == SecretStatus::success && !store(*path, *items))
        return SecretStatus::unavailable;
    return status;
}

SecretLookup FileSecretStore::find(const SecretQuery& query) noexcept {
    const auto path = file();
    const auto items = path ? load(*path) : std::nullopt;
    if (!items)
        return {SecretStatus::unavailable, std::nullopt};
    const auto found =
        std::find_if(items->begin(), items->end(), [&](const auto& item) { return query.matches(item); });
    if (found == items->end())
        return {SecretStatus::itemNotFound, std::nullopt};
    return {SecretStatus::success, found->value};
}

SecretStatus FileSecretStore::add(const SecretItem& item) noexcept {
    // An item's identity is service, account and synchronizable; the value is not compared.
    const SecretQuery identity{item.service, item.account, item.synchronizable};
    return modify([&](Items& items) {
        if (std::any_of(items.begin(), items.end(),
                        [&](const auto& stored) { return identity.matches(stored); }))
            return SecretStatus::duplicateItem;
        items.push_back(item);
        return SecretStatus::success;
    });
}

SecretStatus FileSecretStore::update(const SecretQuery& query, const std::string& value) noexcept {
    return modify([&](Items& items) {
        bool found = false;
        // Every matching item is updated, not just the first.
        for (auto& item : items) {
            if (query.matches(item)) {
                item.value = value;
                found = true;
            }
        }
        return found ? SecretStatus::success : SecretStatus::itemNotFound;
    });
}

SecretStatus FileSecretStore::remove(const SecretQuery& query) noexcept {
    return modify([&](Items& items) {
        // Removes every match and counts them.
        const auto removed = std::erase_if(items, [&](const auto& item) { return query.matches(item); });
        return removed > 0 ? SecretStatus::success : SecretStatus::itemNotFound;
    });
}

} // namespace tarnwick
