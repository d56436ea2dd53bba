#include "config/SettingsManager.h"

#include "platform/Error.h"
#include "platform/MainQueue.h"
#include "platform/ReferenceDate.h"
#include "platform/UserDefaults.h"
#include "sync/SyncJournal.h"

namespace tarnwick {
namespace {
constexpr const char* kCloudMirrorKey = "syncCredentialsWithiCloud";
}

SettingsManager& SettingsManager::shared() {
    static SettingsManager instance(AccountManager::shared());
    return instance;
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
    changes_.notify(SettingsChange::syncCredentialsWithiCloud);
}

std::optional<Account> SettingsManager::resolve(std::optional<Uuid> accountId) const {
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
    auto account = resolve(accountId);
    if (!account)
        throw Error(kAppErrorDomain, 1, "Account not found");
    config.lastModified = referenceSecondsNow();
    const bool sameConnection =
        account->config.connectionIdentityFingerprint() == config.connectionIdentityFingerprint();
    // A test only vouches for the connection it was run against.
    config.connectionTestCompleted = sameConnection && account->config.connectionTestCompleted;
    account->config = config;
    if (displayName && !displayName->empty())
        account->displayName = *displayName;
    accounts_.updateAccount(*account);
    refreshConfigFromCurrentAccount();
    SyncEngine::clearCacheForAccount(account->id);
    if (syncCredentialsWithiCloud_)
        pushAllAccountsToiCloud();
}

void SettingsManager::persistRemoteCapabilities(std::optional<Uuid> accountId,
                                                const RemoteCapabilities& capabilities) {
    auto account = resolve(accountId);
    if (!account)
        return;
    account->config.remoteCapabilities = capabilities;
    account->config.connectionTestCompleted = true;
    account->config.lastModified = referenceSecondsNow();
    accounts_.updateAccount(*account);
    refreshConfigFromCurrentAccount();
    if (syncCredentialsWithiCloud_)
        pushAllAccountsToiCloud();
}

} // namespace tarnwick
