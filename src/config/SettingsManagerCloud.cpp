// The cloud side of the settings manager: the accounts mirrored through the cloud store, newer wins.
#include "config/SettingsManager.h"

#include "platform/ReferenceDate.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <limits>

namespace tarnwick {
namespace {
constexpr const char* kCleanupMarkerKey = "Tarnwick.didPreUninstallCleanup";

// Accounts nobody has filled in yet (a first start's default account) hold nothing worth keeping.
bool onlyBlankAccounts(const std::vector<Account>& accounts) noexcept {
    // An empty list also counts as blank, because all_of holds when there are no elements.
    return std::all_of(accounts.begin(), accounts.end(), [](const Account& account) {
        // Blank means no host and no lastModified. save() always stamps lastModified, so an
        // account that was ever saved never counts as blank.
        return account.config.host.empty() && !account.config.lastModified;
    });
}

} // namespace

void SettingsManager::pushAllAccountsToiCloud() noexcept {
    try {
        const auto current = accounts_.currentAccountId();
        // The payload carries the time of this push, not the last edit time of any account.
        const AccountsCloudPayload payload{accounts_.accounts(),
                                           current ? std::optional(current->text()) : std::nullopt,
                                           referenceSecondsNow()};
        cloud_.setData(kAccountsCloudKey, encodeAccountsCloudPayload(payload));
        cloud_.synchronize();
    } catch (const std::exception& failure) {
        systemLog(std::string("❌ Could not write the accounts to the cloud store: ") + failure.what());
    }
}

std::optional<AccountsCloudPayload> SettingsManager::loadFromiCloud() const noexcept {
    const auto bytes = cloud_.data(kAccountsCloudKey);
    // A missing key and an undecodable value both give none.
    return bytes ? decodeAccountsCloudPayload(*bytes) : std::nullopt;
}

void SettingsManager::applyCloudAccounts(const AccountsCloudPayload& payload) {
    // A current id that does not parse is passed on as none.
    const auto current = payload.currentAccountId ? Uuid::parse(*payload.currentAccountId) : std::nullopt;
    accounts_.replaceWith(payload.accounts, current);
    refreshConfigFromCurrentAccount();
}

CloudExchangeOutcome SettingsManager::loadAndSyncFromiCloudIfNeeded() noexcept {
    try {
        refreshConfigFromCurrentAccount();
        // config() is refreshed even while mirroring is off.
        if (!syncCredentialsWithiCloud_)
            return CloudExchangeOutcome::mirroringOff;
        if (UserDefaults::standard().boolForKey(kCleanupMarkerKey))
            return restoreAfterCleanup();
        return exchangeNewerWins();
    } catch (const std::exception& failure) {
        systemLog(std::string("❌ Cloud store exchange failed: ") + failure.what());
        return CloudExchangeOutcome::unchanged;
    }
}

CloudExchangeOutcome SettingsManager::restoreAfterCleanup() {
    // The marker is removed before loading, so a restore is tried only once, even when the cloud
    // copy turns out to be missing.
    UserDefaults::standard().removeKey(kCleanupMarkerKey);
    const auto payload = loadFromiCloud();
    if (!payload || payload->accounts.empty())
        return CloudExchangeOutcome::nothingToRestore;
    applyCloudAccounts(*payload);
    systemLog("✅ Accounts restored from the cloud store after cleanup");
    return CloudExchangeOutcome::restored;
}

CloudExchangeOutcome SettingsManager::exchangeNewerWins() {
    // Negative infinity loses to every real time, so a blank side given this value can never win.
    constexpr double kDistantPast = -std::numeric_limits<double>::infinity();
    // A computer that has just joined must not replace the accounts of the others with its blank default
    // account merely because its copy is younger, in either direction.
    const double local = onlyBlankAccounts(accounts_.accounts())
                             ? kDistantPast
                             : accounts_.localAccountsFileModified().value_or(kDistantPast);
    const auto payload = loadFromiCloud();
    if (!payload) {
        // With no cloud copy yet, the local accounts become the first copy, blank or not.
        pushAllAccountsToiCloud();
        return CloudExchangeOutcome::pushedFirstCopy;
    }
    // An empty cloud list keeps its real time. If that time is newer, the list is turned away
    // below rather than treated as blank.
    const bool cloudBlank = !payload->accounts.empty() && onlyBlankAccounts(payload->accounts);
    const double cloud = cloudBlank ? kDistantPast : payload->lastModified;
    if (cloud > local) {
        if (payload->accounts.empty())
            return CloudExchangeOutcome::unchanged; // an empty copy never empties the local list
        applyCloudAccounts(*payload);
        systemLog("✅ Accounts updated from the cloud store (newer)");
        return CloudExchangeOutcome::pulledNewer;
    }
    if (local > cloud) {
        pushAllAccountsToiCloud();
        systemLog("✅ Accounts pushed to the cloud store (local newer)");
        return CloudExchangeOutcome::pushedLocalNewer;
    }
    return CloudExchangeOutcome::unchanged;
}

} // namespace tarnwick
