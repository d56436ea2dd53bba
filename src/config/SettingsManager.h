#pragma once

#include "config/AccountManager.h"
#include "platform/ChangeNotifier.h"

#include <optional>
#include <string>

namespace tarnwick {

enum class SettingsChange { config, syncCredentialsWithiCloud };

// Saves edited configurations and records probed capabilities for the accounts store; mirrors the
// accounts through the cloud store when the user asks for it. Belongs to the main thread.
class SettingsManager {
public:
    explicit SettingsManager(AccountManager& accounts);

    // The current account's configuration as of the last save or capability update; none until then.
    const std::optional<AppGroupConfig>& config() const noexcept { return config_; }
    bool syncCredentialsWithiCloud() const noexcept { return syncCredentialsWithiCloud_; }
    void setSyncCredentialsWithiCloud(bool enabled);

    // Saves `config` into the account (none = the current one), stamping lastModified. A changed
    // connection identity clears connectionTestCompleted; the account's journal is cleared either way.
    // Throws Error("Tarnwick", 1, "Account not found") and changes nothing when there is no such account.
    void save(std::optional<Uuid> accountId, AppGroupConfig config, std::optional<std::string> displayName);
    // Records what a passed connection test found; silently ignores an unknown account.
    void persistRemoteCapabilities(std::optional<Uuid> accountId, const RemoteCapabilities& capabilities);

    // Writes the accounts to the cloud store. Mirroring through the cloud store is not built yet, so
    // this does nothing; every caller that must push already calls it.
    void pushAllAccountsToiCloud() noexcept;

    ChangeNotifier<SettingsChange>& changes() noexcept { return changes_; }

private:
    std::optional<Account> resolve(std::optional<Uuid> accountId) const;
    void refreshConfigFromCurrentAccount();

    AccountManager& accounts_;
    std::optional<AppGroupConfig> config_;
    bool syncCredentialsWithiCloud_ = false;
    ChangeNotifier<SettingsChange> changes_;
};

} // namespace tarnwick
