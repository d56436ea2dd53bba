#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// The application's user-defaults store: one JSON object in $XDG_CONFIG_HOME/Tarnwick/defaults.json
// (0600), written whole and atomically on every change. Safe to use from any thread. The file is read
// again whenever it changed on disk, so the CLI and a running tray application see each other's values.
// A missing key reads as false, 0 or none, as the keys' owners expect.
class UserDefaults {
public:
    // The store of the current configuration folder (re-resolved when XDG_CONFIG_HOME changes, which
    // only tests do).
    static UserDefaults& standard();

    explicit UserDefaults(std::optional<std::filesystem::path> file);

    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<nlohmann::json> valueForKey(const std::string& key) const;
    bool hasKey(const std::string& key) const;
    std::vector<std::string> keys() const;

    void setBool(const std::string& key, bool value);
    void setInteger(const std::string& key, std::int64_t value);
    void setString(const std::string& key, const std::string& value);
    void setValue(const std::string& key, const nlohmann::json& value);
    void removeKey(const std::string& key);

    // Writes are synchronous already; kept so callers can say where a flush is required.
    void synchronize() noexcept {}

    const std::optional<std::filesystem::path>& file() const noexcept { return file_; }

private:
    void reloadIfChanged() const;
    void store();

    std::optional<std::filesystem::path> file_;
    mutable std::recursive_mutex mutex_;
    mutable nlohmann::json values_ = nlohmann::json::object();
    mutable std::optional<std::filesystem::file_time_type> loadedStamp_;
};

} // namespace tarnwick
