#pragma once

#include "config/Account.h"
#include "platform/ChangeNotifier.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace tarnwick {

class InterProcessLock;

enum class AccountsChange { accounts, currentAccountId };

// The list of accounts and the one in use. Persists the list in "accounts.json" in the data folder
// (written whole and atomically, 0600: it holds passwords) and the choice under the user-defaults key
// "currentAccountId". Belongs to the main thread; observers hear of every change. Other processes of
// the user (tarnwick-cli beside the tray program) write the same file: every change re-reads it first
// under the lock file "accounts.lock", so no process writes an older list over a newer one.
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

    // Re-reads "accounts.json" and the stored choice of account when another process changed them,
    // and notifies what changed; a changed account in use posts the remount handler. Never fails: an
    // unreadable file leaves the list as it is.
    void applyChangesFromDisk() noexcept;

    // Appends; becomes current when there is none.
    void addAccount(const Account& account);
    // Replaces the account with the same id; an unknown id changes and writes nothing.
    void updateAccount(const Account& account);
    // Changes the account with this id as it is on disk now; an unknown id changes and writes nothing.
    // Returns the changed account.
    std::optional<Account> modifyAccount(const Uuid& id, const std::function<void(Account&)>& change);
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
    // Called (posted to the main queue) when replaceWith or another process changed the current
    // account, so the drive can be remounted for it; the drive layer installs it.
    void setRemountHandler(std::function<void()> handler) { remount_ = std::move(handler); }

    // The configuration of an account created from nothing.
    static AppGroupConfig newAccountConfiguration();
    static Account makeDefaultAccount();

private:
    // inode, modification time in nanoseconds and size of "accounts.json"
    using FileStamp = std::tuple<std::uint64_t, std::int64_t, std::int64_t>;
    static std::optional<FileStamp> accountsFileStamp() noexcept;
    // Held while a change re-reads and writes the file; none without a data folder.
    static std::unique_ptr<InterProcessLock> lockAccountsFile();
    // Runs `change` with the file re-read first, under the lock other processes take too, then writes.
    void changeAndWrite(const std::function<void()>& change);
    void adoptStoredChoice();
    void loadAndMigrateIfNeeded();
    bool loadAccountsFile(const std::string& bytes);
    void chooseCurrent(std::optional<Uuid> id);
    void storeCurrentChoice() const;
    void writeAccountsFile() noexcept;

    std::vector<Account> accounts_;
    std::optional<Uuid> currentAccountId_;
    std::optional<FileStamp> knownFileStamp_; // the file as last read or written here
    ChangeNotifier<AccountsChange> changes_;
    std::function<void()> cloudPush_;
    std::function<void()> remount_;
};

} // namespace tarnwick
