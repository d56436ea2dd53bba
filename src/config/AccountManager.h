#pragma once

#include "config/Account.h"
#include "platform/ChangeNotifier.h"

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

enum class AccountsChange { accounts, currentAccountId };

// The list of accounts and the one in use. Persists the list in "accounts.json" in the data folder
// (written whole and atomically, 0600: it holds passwords) and the choice under the user-defaults key
// "currentAccountId". Belongs to the main thread; observers hear of every change.
class AccountManager {
public:
    // Loads "accounts.json", migrates a legacy "config.json" or creates the default account.
    AccountManager();

    const std::vector<Account>& accounts() const noexcept { return accounts_; }
    std::optional<Uuid> currentAccountId() const noexcept { return currentAccountId_; }
    std::optional<Account> currentAccount() const;
    std::optional<Account> account(const Uuid& id) const;
    // Modification time of the accounts file in seconds since 2001, or none.
    std::optional<double> localAccountsFileModified() const noexcept;

    // Appends; becomes current when there is none.
    void addAccount(const Account& account);
    // Replaces the account with the same id; an unknown id changes and writes nothing.
    void updateAccount(const Account& account);
    // Removes it; when it was current, the first remaining account (or none) becomes current.
    void removeAccount(const Uuid& id);
    // An unknown id changes nothing.
    void setCurrentAccount(const Uuid& id);
    // Takes the list from the cloud copy; an empty list changes nothing.
    void replaceWith(const std::vector<Account>& accounts, std::optional<Uuid> currentAccountId);
    // One fresh default account, current.
    void resetToCleanState();

    ChangeNotifier<AccountsChange>& changes() noexcept { return changes_; }

    // Called after the current account changed while mirroring to the cloud store is on.
    void setCloudPushHandler(std::function<void()> handler) { cloudPush_ = std::move(handler); }
    // Called (posted to the main queue) when replaceWith changed the current account, so the drive can
    // be remounted for it; the drive layer installs it.
    void setRemountHandler(std::function<void()> handler) { remount_ = std::move(handler); }

    // The configuration of an account created from nothing.
    static AppGroupConfig newAccountConfiguration();
    static Account makeDefaultAccount();

private:
    void loadAndMigrateIfNeeded();
    bool loadAccountsFile(const std::string& bytes);
    void chooseCurrent(std::optional<Uuid> id);
    void storeCurrentChoice() const;
    void writeAccountsFile() const noexcept;

    std::vector<Account> accounts_;
    std::optional<Uuid> currentAccountId_;
    ChangeNotifier<AccountsChange> changes_;
    std::function<void()> cloudPush_;
    std::function<void()> remount_;
};

} // namespace tarnwick
