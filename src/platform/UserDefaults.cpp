/*
 * Keeps the defaults as an in-memory JSON object mirrored to one file. Every read and write takes
 * the recursive mutex and calls reloadIfChanged first, which reads the file again when its
 * modification time differs from the one last seen. A change is applied in memory and then written
 * whole by store, which records the new time so that its own write is not read back.
 */
#include "platform/UserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/SystemLog.h"
#include "platform/XdgPaths.h"

#include <map>

namespace tarnwick {

// There is one store per configuration folder, kept for the process's life so the returned
// reference stays valid; with no folder the key is empty and the store has no file, so its values
// live only in memory.
UserDefaults& UserDefaults::standard() {
    static std::mutex registryMutex;
    static std::map<std::string, std::unique_ptr<UserDefaults>> storesByFolder;
    const auto folder = xdg::configFolder();
    const std::string key = folder ? folder->string() : std::string();
    std::lock_guard lock(registryMutex);
    auto& store = storesByFolder[key];
    if (!store)
        store =
            std::make_unique<UserDefaults>(folder ? std::optional(*folder / "defaults.json") : std::nullopt);
    return *store;
}

UserDefaults::UserDefaults(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

void UserDefaults::reloadIfChanged() const {
    if (!file_)
        return;
    std::error_code error;
    const auto stamp = std::filesystem::last_write_time(*file_, error);
    if (error) {
        // The file went away (or never existed): what we hold is all there is.
        loadedStamp_.reset();
        return;
    }
    if (loadedStamp_ && *loadedStamp_ == stamp)
        return;
    // The time is recorded before reading, so a file that will not parse is logged once per change
    // instead of on every call, and the values already held remain.
    loadedStamp_ = stamp;
    const auto bytes = readWholeFile(*file_);
    if (!bytes)
        return;
    auto parsed = nlohmann::json::parse(*bytes, nullptr, false);
    if (parsed.is_object())
        values_ = std::move(parsed);
    else
        systemLog("[Defaults] ignoring unreadable " + file_->string());
}

void UserDefaults::store() {
    if (!file_)
        return;
    try {
        xdg::createPrivateFolder(file_->parent_path());
        writeFileAtomically(*file_, values_.dump(2) + "\n");
        std::error_code error;
        // Recording the time of this write keeps the next reloadIfChanged from reading it back.
        loadedStamp_ = std::filesystem::last_write_time(*file_, error);
        if (error)
            loadedStamp_.reset();
    } catch (const std::exception& failure) {
        // The in-memory value stays authoritative for this process.
        systemLog(std::string("[Defaults] could not write: ") + failure.what());
    }
}

std::optional<nlohmann::json> UserDefaults::valueForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    reloadIfChanged();
    const auto found = values_.find(key);
    // A key holding JSON null counts as absent.
    if (found == values_.end() || found->is_null())
        return std::nullopt;
    return *found;
}

bool UserDefaults::hasKey(const std::string& key) const {
    return valueForKey(key).has_value();
}

bool UserDefaults::boolForKey(const std::string& key) const {
    const auto value = valueForKey(key);
    if (!value)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number())
        return value->get<double>() != 0;
    if (value->is_string()) {
        const auto text = value->get<std::string>();
        // Only these exact spellings count, so "True" and "no" read as false; a number is true
        // when nonzero, so 0.5 is true.
        return text == "true" || text == "YES" || text == "yes" || text == "1";
    }
    return false;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    const auto value = valueForKey(key);
    if (!value)
        return 0;
    if (value->is_number())
        return value->get<std::int64_t>();
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    if (value->is_string()) {
        try {
            // stoll takes the leading number, so "42abc" gives 42; text with no number throws and
            // reads as 0.
            return std::stoll(value->get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    const auto value = valueForKey(key);
    if (!value)
        return std::nullopt;
    if (value->is_string())
        return value->get<std::string>();
    // Numbers and booleans come back as their JSON text, so 5 gives "5" and true gives "true";
    // arrays and objects give none.
    if (value->is_number() || value->is_boolean())
        return value->dump();
    return std::nullopt;
}

std::vector<std::string> UserDefaults::keys() const {
    std::lock_guard lock(mutex_);
    reloadIfChanged();
    std::vector<std::string> names;
    for (const auto& item : values_.items())
        names.push_back(item.key());
    return names;
}

void UserDefaults::setValue(const std::string& key, const nlohmann::json& value) {
    std::lock_guard lock(mutex_);
    reloadIfChanged();
    values_[key] = value;
    store();
}

void UserDefaults::setBool(const std::string& key, bool value) {
    setValue(key, value);
}
void UserDefaults::setInteger(const std::string& key, std::int64_t value) {
    setValue(key, value);
}
void UserDefaults::setString(const std::string& key, const std::string& value) {
    setValue(key, value);
}

void UserDefaults::removeKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    reloadIfChanged();
    // The file is written only when a key was actually removed.
    if (values_.erase(key) > 0)
        store();
}

} // namespace tarnwick
