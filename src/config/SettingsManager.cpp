/*
 * Implements the account edits: saving an edited configuration and recording probed capabilities.
 * Each edit first re-reads the stored accounts, writes through the account manager, refreshes the
 * cached current configuration and, while mirroring is on, pushes all accounts to the cloud store.
 * The constructor wires traffic in both directions: the account manager's push handler calls back
 * into this object, and external cloud changes are posted to the main queue to run the exchange
 * there. The destructor removes both registrations.
 */
#include "config/SettingsManager.h"

#include "platform/Error.h"
#include "platform/MainQueue.h"
#include "platform/ReferenceDate.h"
#include "platform/UserDefaults.h"

namespace tarnwick {
namespace {
constexpr const char* kCloudMirrorKey = "syncCredentialsWithiCloud";
}

SettingsManager::SettingsManager(AccountManager& accounts, CloudKeyValueStore& cloud)
    : accounts_(accounts), cloud_(cloud),
      syncCredentialsWithiCloud_(UserDefaults::standard().boolForKey(kCloudMirrorKey)) {
    accounts_.setCloudPushHandler([this] { pushAllAccountsToiCloud(); });
    // Changes arrive on the store's watcher thread; the exchange belongs to the main thread.
    cloudSubscription_ = cloud_.externalChanges().subscribe([this, alive = std::weak_ptr(lifetime_)](auto) {
        MainQueue::shared().post([this, alive] {
            if (alive.lock())
                loadAndSyncFromiCloudIfNeeded();
        });
    });
}

SettingsManager::~SettingsManager() {
    cloud_.externalChanges().unsubscribe(cloudSubscription_);
    accounts_.setCloudPushHandler(nullptr);
}

void SettingsManager::setSyncCredentialsWithiCloud(bool enabled) {
    syncCredentialsWithiCloud_ = enabled;
    UserDefaults::standard().setBool(kCloudMirrorKey, enabled);
    // Listeners are notified only after the new value has been written to user defaults.
    changes_.notify(SettingsChange::syncCredentialsWithiCloud);
}

std::optional<Account> SettingsManager::resolve(std::optional<Uuid> accountId) const {
    // An explicit id wins. Without one the current account is used, and without either the result
    // is none.
    const auto id = accountId ? accountId : accounts_.currentAccountId();
    return id ? accounts_.account(*id) : std::nullopt;
}

void SettingsManager::refreshConfigFromCurrentAccount() {
    const auto current = accounts_.currentAccount();
    config_ = current ? std::optional(current->config) : std::nullopt;
    changes_.notify(SettingsChange::config);
}

void SettingsManager::save(std::optional<Uuid> accountId, AppGroupConfig config,
                           std::optional<std::string> displayName) {
    // Reloads the stored accounts first, so the edit starts from what is on disk.
    accounts_.applyChangesFromDisk();
    const auto account = resolve(accountId);
    if (!account)
        throw Error(kAppErrorDomain, 1, "Account not found");
    // Stamps the time now, replacing whatever lastModified the caller passed.
    config.lastModified = referenceSecondsNow();
    const auto saved = accounts_.modifyAccount(account->id, [&](Account& stored) {
        // A test only vouches for the connection it was run against.
        config.connectionTestCompleted =
            stored.config.connectionIdentityFingerprint() == config.connectionIdentityFingerprint() &&
            stored.config.connectionTestCompleted;
        // A change that alters the fingerprint clears the flag. If the stored account had never
        // passed a test, the flag stays false even when the caller passed true.
        stored.config = config;
        // An absent or empty name leaves the stored display name as it was.
        if (displayName && !displayName->empty())
            stored.displayName = *displayName;
    });
    // A failed modification throws the same error as an unknown account, for example when the
    // account is gone by the time of the edit.
    if (!saved)
        throw Error(kAppErrorDomain, 1, "Account not found");
    // Refreshes the configuration even when a non-current account was saved, because config()
    // always follows the current account.
    refreshConfigFromCurrentAccount();
    // The journal stays: it records the connection it is the history of, and a run drops it only when
    // the saved configuration reaches another tree. A rename or a new password keeps the history.
    if (syncCredentialsWithiCloud_)
        pushAllAccountsToiCloud();
}

void SettingsManager::persistRemoteCapabilities(std::optional<Uuid> accountId,
                                                const RemoteCapabilities& capabilities) {
    accounts_.applyChangesFromDisk();
    const auto account = resolve(accountId);
    if (!account)
        return;
    // The result is not checked, so an account that has vanished is ignored just like an unknown
    // one.
    accounts_.modifyAccount(account->id, [&](Account& stored) {
        stored.config.remoteCapabilities = capabilities;
        // Capabilities come only from a passed test, so the test is marked as done here.
        stored.config.connectionTestCompleted = true;
        stored.config.lastModified = referenceSecondsNow();
    });
    refreshConfigFromCurrentAccount();
    if (syncCredentialsWithiCloud_)
        pushAllAccountsToiCloud();
}

} // namespace tarnwick
