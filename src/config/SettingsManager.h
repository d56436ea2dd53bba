#pragma once

#include "config/AccountManager.h"
#include "config/AccountsCloudPayload.h"
#include "platform/ChangeNotifier.h"
#include "platform/CloudKeyValueStore.h"
#include "platform/Error.h"
#include "sync/UnsyncedFiles.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

enum class SettingsChange { config, syncCredentialsWithiCloud };

// What one run of the cloud exchange did.
enum class CloudExchangeOutcome {
    mirroringOff,     // the option is off: the cloud store was not touched
    nothingToRestore, // after a removal of local data, the cloud copy was missing or empty
    restored,         // after a removal of local data, the accounts came back from the cloud copy
    pushedFirstCopy,  // there was no cloud copy yet
    pulledNewer,      // the cloud copy was newer and replaced the local accounts
    pushedLocalNewer, // the local accounts were newer and replaced the cloud copy
    unchanged,        // both carry the same time, or the newer cloud copy was empty
};

// What one account's drive holds that its server may not have.
struct AccountUnsyncedFiles {
    std::string accountName;
    UnsyncedFiles files;
};

// The drive side of the removal of local data, which lives in a layer above this one. The application
// installs it; without it the removal touches no drive.
struct LocalDriveHooks {
    // Looks on every account's drive for files that have not reached the server and hands the result,
    // one entry per account that has a drive, to the callback on the main thread.
    std::function<void(std::function<void(const std::vector<AccountUnsyncedFiles>&)>)> findUnsyncedFiles;
    // Detaches the drive; the callback runs on the main thread when that is done.
    std::function<void(std::function<void()>)> unmountDrive;
    std::function<void()> stopDriveWatcher;
};

// The removal stopped because the drive holds files the server may not have (see the message).
inline constexpr int kUnsyncedFilesErrorCode = 2;
// The error's message: for each account whose drive holds some, how many files and the first few;
// then what confirming again does.
std::string unsyncedFilesMessage(const std::vector<AccountUnsyncedFiles>& drives);

// Saves edited configurations and records probed capabilities for the accounts store; mirrors the
// accounts, passwords included, through the cloud store when the user asks for it. Belongs to the
// main thread.
class SettingsManager {
public:
    // Subscribes to the cloud store's external changes; the application starts the store's watcher.
    explicit SettingsManager(AccountManager& accounts,
                             CloudKeyValueStore& cloud = CloudKeyValueStore::defaultStore());
    ~SettingsManager();
    SettingsManager(const SettingsManager&) = delete;
    SettingsManager& operator=(const SettingsManager&) = delete;

    // The current account's configuration as of the last save or capability update; none until then.
    const std::optional<AppGroupConfig>& config() const noexcept { return config_; }
    bool syncCredentialsWithiCloud() const noexcept { return syncCredentialsWithiCloud_; }
    void setSyncCredentialsWithiCloud(bool enabled);
    CloudKeyValueStore& iCloud() noexcept { return cloud_; }

    // Saves `config` into the account (none = the current one), stamping lastModified. A changed
    // connection identity clears connectionTestCompleted. The account's journal is kept: the next run
    // drops it by itself when the configuration now reaches another tree.
    // Throws Error("Tarnwick", 1, "Account not found") and changes nothing when there is no such account.
    void save(std::optional<Uuid> accountId, AppGroupConfig config, std::optional<std::string> displayName);
    // Records what a passed connection test found; silently ignores an unknown account.
    void persistRemoteCapabilities(std::optional<Uuid> accountId, const RemoteCapabilities& capabilities);

    // Writes every account with the current choice and the time now to the cloud store. A failure is
    // only written to the system log.
    void pushAllAccountsToiCloud() noexcept;
    // The cloud copy; none when it is missing or unreadable.
    std::optional<AccountsCloudPayload> loadFromiCloud() const noexcept;
    // Main thread. Refreshes config(); with the option on, restores the accounts after a removal of
    // local data, else lets the newer of the local and the cloud copy replace the other. Never fails.
    CloudExchangeOutcome loadAndSyncFromiCloudIfNeeded() noexcept;

    void setLocalDriveHooks(LocalDriveHooks hooks) { driveHooks_ = std::move(hooks); }
    using CleanupCompletion = std::function<void(std::optional<Error>)>;
    // Main thread. Removes all local data before an uninstall: unmounts the drive, stops its watcher,
    // switches mirroring off, deletes the data folder, resets the accounts to one default account and
    // leaves the marker that lets the next exchange restore them from the cloud copy. First it looks for
    // files on every account's drive that have not reached the server: unless `removeUnsyncedFiles`, finding
    // any completes with code kUnsyncedFilesErrorCode and changes nothing. Other errors: "Application Support
    // not found", or the deletion's error. The completion runs on the main thread.
    void runPreUninstallCleanup(bool removeUnsyncedFiles, CleanupCompletion completion);

    ChangeNotifier<SettingsChange>& changes() noexcept { return changes_; }

private:
    std::optional<Account> resolve(std::optional<Uuid> accountId) const;
    void refreshConfigFromCurrentAccount();
    void applyCloudAccounts(const AccountsCloudPayload& payload);
    CloudExchangeOutcome restoreAfterCleanup();
    CloudExchangeOutcome exchangeNewerWins();
    void removeLocalData(const CleanupCompletion& completion);

    AccountManager& accounts_;
    CloudKeyValueStore& cloud_;
    std::optional<AppGroupConfig> config_;
    bool syncCredentialsWithiCloud_ = false;
    ChangeNotifier<SettingsChange> changes_;
    LocalDriveHooks driveHooks_;
    int cloudSubscription_ = 0;
    // Work posted from other threads runs only while this lives.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace tarnwick
