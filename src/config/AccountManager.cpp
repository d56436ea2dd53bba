/*
 * Keeps the list of accounts and the account in use, shared with other processes through
 * accounts.json and the currentAccountId default. Each change to the list takes an inter-process
 * lock and re-reads the file if its stamp changed. It then applies the change in memory and writes
 * the file atomically, recording the new stamp so its own write is not later taken for a foreign
 * one. Observers hear accounts and currentAccountId changes, and a change of account in use made
 * elsewhere posts remount_ to the main queue. On first start the file is loaded, config.json
 * migrated, or one default account created.
 */
#include "config/AccountManager.h"

#include "config/AppPaths.h"
#include "config/FPLog.h"
#include "platform/AtomicFile.h"
#include "platform/InterProcessLock.h"
#include "platform/MainQueue.h"
#include "platform/ReferenceDate.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace tarnwick {
namespace {

constexpr const char* kAccountsFileName = "accounts.json";
constexpr const char* kLegacyConfigFileName = "config.json";
constexpr const char* kCurrentAccountKey = "currentAccountId";
constexpr const char* kAccountsLockFileName = "accounts.lock";

// Gives none when the base folder is unknown, the file is absent, or its content does not decode.
std::optional<AppGroupConfig> readLegacyConfiguration() {
    const auto folder = AppPaths::applicationSupportBaseURL();
    if (!folder) {
        systemLog("❌ Application Support base path not found");
        return std::nullopt;
    }
    const auto bytes = readWholeFile(*folder / kLegacyConfigFileName);
    if (!bytes)
        return std::nullopt;
    try {
        return decodeAppGroupConfig(nlohmann::json::parse(*bytes));
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

AccountManager::AccountManager() {
    loadAndMigrateIfNeeded();
}

AppGroupConfig AccountManager::newAccountConfiguration() {
    return AppGroupConfig{};
}

Account AccountManager::makeDefaultAccount() {
    return Account{Uuid::generate(), "Account 1", newAccountConfiguration()};
}

std::optional<Account> AccountManager::account(const Uuid& id) const {
    const auto found =
        std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.id == id; });
    if (found == accounts_.end())
        return std::nullopt;
    return *found;
}

std::optional<Account> AccountManager::currentAccount() const {
    return currentAccountId_ ? account(*currentAccountId_) : std::nullopt;
}

std::optional<double> AccountManager::localAccountsFileModified() const noexcept {
    const auto folder = AppPaths::applicationSupportBaseURL();
    struct stat status {};
    if (!folder || ::stat((*folder / kAccountsFileName).c_str(), &status) != 0)
        return std::nullopt;
    // Nanoseconds become a fraction of a second before conversion to reference-date seconds.
    const double unixSeconds = static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9;
    return referenceSecondsFromUnix(unixSeconds);
}

std::optional<AccountManager::FileStamp> AccountManager::accountsFileStamp() noexcept {
    const auto folder = AppPaths::applicationSupportBaseURL();
    struct stat status {};
    if (!folder || ::stat((*folder / kAccountsFileName).c_str(), &status) != 0)
        return std::nullopt;
    // The stamp combines inode, mtime in nanoseconds and size, so an atomic replace (new inode) is
    // noticed even when mtime and size match; 3 s plus 5 ns gives 3'000'000'005.
    return FileStamp{status.st_ino,
                     static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                         status.st_mtim.tv_nsec,
                     status.st_size};
}

void AccountManager::applyChangesFromDisk() noexcept {
    try {
        const auto folder = AppPaths::applicationSupportBaseURL();
        const auto stamp = accountsFileStamp();
        // A missing file (local data removed meanwhile) leaves the list as it is.
        if (folder && stamp && stamp != knownFileStamp_) {
            if (const auto bytes = readWholeFile(*folder / kAccountsFileName)) {
                knownFileStamp_ = stamp; // a damaged file is read again only once it changes
                auto decoded = decodeAccountsFile(*bytes);
                // Only differing content replaces the list and notifies, so a rewrite with the
                // same accounts stays silent.
                if (decoded != accounts_) {
                    accounts_ = std::move(decoded);
                    FPLog::write("[AccountManager] Accounts changed by another process, re-read");
                    changes_.notify(AccountsChange::accounts);
                }
            }
        }
        // Runs even when the file was unchanged, because the choice lives in user defaults and can
        // change on its own.
        adoptStoredChoice();
    } catch (...) {
        // An unreadable or half-written file: the list stays, and the next look reads it again.
    }
}

// The choice another process stored wins; a current account that no longer exists gives way to the first.
void AccountManager::adoptStoredChoice() {
    const auto oldCurrent = currentAccountId_;
    const auto stored = UserDefaults::standard().stringForKey(kCurrentAccountKey);
    const auto storedId = stored ? Uuid::parse(*stored) : std::nullopt;
    // A stored id naming an existing account wins; otherwise an existing current account stays;
    // otherwise the first account is used, or none when the list is empty.
    if (storedId && account(*storedId))
        currentAccountId_ = storedId;
    else if (!currentAccountId_ || !account(*currentAccountId_))
        currentAccountId_ = accounts_.empty() ? std::nullopt : std::optional(accounts_.front().id);
    if (currentAccountId_ == oldCurrent)
        return;
    FPLog::write("[AccountManager] Account in use changed by another process to " +
                 (currentAccountId_ ? currentAccountId_->text() : std::string("none")));
    // Writes the choice back when the stored value was missing, unparsable or named a vanished
    // account, so the default matches what this process now uses.
    if (!storedId || storedId != currentAccountId_)
        storeCurrentChoice();
    changes_.notify(AccountsChange::currentAccountId);
    // Posted to the main queue rather than called here.
    if (remount_)
        MainQueue::shared().post(remount_);
}

std::unique_ptr<InterProcessLock> AccountManager::lockAccountsFile() {
    const auto folder = AppPaths::applicationSupportBaseURL();
    if (!folder)
        return nullptr;
    // The lock file lives in the base folder, so the folder must exist first.
    AppPaths::ensureBaseDirectoryExists();
    // The lock is held until the returned pointer is destroyed; a null return means callers carry
    // on without a lock.
    return std::make_unique<InterProcessLock>(*folder / kAccountsLockFileName);
}

// Re-reading under the lock before the change means the change applies to the latest list, so the
// write does not drop another process's edit.
void AccountManager::changeAndWrite(const std::function<void()>& change) {
    const auto lock = lockAccountsFile();
    applyChangesFromDisk();
    change();
    writeAccountsFile();
}

void AccountManager::loadAndMigrateIfNeeded() {
    const auto folder = AppPaths::applicationSupportBaseURL();
    if (!folder)
        return;
    // A readable file is always used as is; migration and defaults apply only when there is no
    // file.
    if (const auto bytes = readWholeFile(*folder / kAccountsFileName)) {
        loadAccountsFile(*bytes);
        return;
    }
    // Present but not readable: returning here avoids overwriting the file with a default account.
    if (std::filesystem::exists(*folder / kAccountsFileName)) {
        return; // there but unreadable: keep it for the user, start without accounts
    }
    if (const auto legacy = readLegacyConfiguration()) {
        // config.json is left in place; the new accounts file takes precedence on later starts.
        accounts_ = {Account{Uuid::generate(), "Account 1", *legacy}};
        currentAccountId_ = accounts_.front().id;
        writeAccountsFile();
        FPLog::write("[AccountManager] Migrated config.json to first account");
        return;
    }
    if (!accounts_.empty())
        return;
    accounts_ = {makeDefaultAccount()};
    currentAccountId_ = accounts_.front().id;
    AppPaths::ensureBaseDirectoryExists();
    writeAccountsFile();
    storeCurrentChoice();
    FPLog::write("[AccountManager] Created default account (no config)");
}

// A decode failure returns false before touching the choice, so accounts_ keeps what it held
// before the call.
bool AccountManager::loadAccountsFile(const std::string& bytes) {
    try {
        accounts_ = decodeAccountsFile(bytes);
        // Recording the stamp lets the next applyChangesFromDisk skip reading this same file
        // again.
        knownFileStamp_ = accountsFileStamp();
    } catch (...) {
        // A corrupt file leaves no accounts and is kept untouched until the user changes something.
        return false;
    }
    const auto stored = UserDefaults::standard().stringForKey(kCurrentAccountKey);
    const auto storedId = stored ? Uuid::parse(*stored) : std::nullopt;
    if (storedId && account(*storedId)) {
        currentAccountId_ = storedId;
        return true;
    }
    // A stored choice that is missing or stale falls back to the first account, or none, and is
    // written back.
    currentAccountId_ = accounts_.empty() ? std::nullopt : std::optional(accounts_.front().id);
    storeCurrentChoice();
    return true;
}

void AccountManager::storeCurrentChoice() const {
    auto& defaults = UserDefaults::standard();
    if (currentAccountId_)
        defaults.setString(kCurrentAccountKey, currentAccountId_->text());
    else
        defaults.removeKey(kCurrentAccountKey);
}

// noexcept: failures are swallowed after any exception, leaving memory ahead of the file.
void AccountManager::writeAccountsFile() noexcept {
    const auto folder = AppPaths::applicationSupportBaseURL();
    if (!folder)
        return;
    try {
        AppPaths::ensureBaseDirectoryExists();
        writeFileAtomically(*folder / kAccountsFileName, encodeAccountsFile(accounts_));
        // Refreshing the stamp after writing keeps this process from re-reading its own file as a
        // foreign change.
        knownFileStamp_ = accountsFileStamp();
    } catch (...) {
        // Memory keeps the new state; the next change writes the file again.
    }
}

// Always stores the choice, but notifies only when it differs, so choosing the same id twice
// notifies once.
void AccountManager::chooseCurrent(std::optional<Uuid> id) {
    const bool changed = currentAccountId_ != id;
    currentAccountId_ = id;
    storeCurrentChoice();
    if (changed)
        changes_.notify(AccountsChange::currentAccountId);
}

// Appends to the list just re-read under the lock; the first account added to an empty manager
// becomes current. Duplicate ids are not checked.
void AccountManager::addAccount(const Account& account) {
    changeAndWrite([&] {
        accounts_.push_back(account);
        changes_.notify(AccountsChange::accounts);
        if (!currentAccountId_)
            chooseCurrent(account.id);
    });
}

void AccountManager::updateAccount(const Account& updated) {
    modifyAccount(updated.id, [&](Account& stored) { stored = updated; });
}

// Returns a copy of the changed account, or none for an unknown id, in which case nothing is
// written and no one is notified.
std::optional<Account> AccountManager::modifyAccount(const Uuid& id,
                                                     const std::function<void(Account&)>& change) {
    const auto lock = lockAccountsFile();
    applyChangesFromDisk();
    const auto found =
        std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.id == id; });
    if (found == accounts_.end())
        return std::nullopt;
    change(*found);
    // The copy is taken before the write so the result reflects exactly what change produced.
    const auto changed = *found;
    writeAccountsFile();
    changes_.notify(AccountsChange::accounts);
    return changed;
}

void AccountManager::removeAccount(const Uuid& id) {
    changeAndWrite([&] {
        // Removing an unknown id still writes the file and notifies. Removing the last account
        // leaves none current.
        std::erase_if(accounts_, [&](const Account& a) { return a.id == id; });
        changes_.notify(AccountsChange::accounts);
        if (currentAccountId_ == id)
            chooseCurrent(accounts_.empty() ? std::nullopt : std::optional(accounts_.front().id));
    });
}

// Takes no lock and writes no file; only the choice in user defaults changes, and an id not in the
// list is ignored.
void AccountManager::setCurrentAccount(const Uuid& id) {
    applyChangesFromDisk();
    if (!account(id))
        return;
    chooseCurrent(id);
    // cloudPush_ runs only when that default is on and a callback was set.
    if (UserDefaults::standard().boolForKey("syncCredentialsWithiCloud") && cloudPush_)
        cloudPush_();
}

void AccountManager::replaceWith(const std::vector<Account>& accounts, std::optional<Uuid> currentAccountId) {
    // An empty replacement is ignored, so the new list always has a first account to fall back on.
    if (accounts.empty())
        return;
    std::optional<Uuid> oldCurrent;
    changeAndWrite([&] {
        oldCurrent = currentAccountId_;
        accounts_ = accounts;
        changes_.notify(AccountsChange::accounts);
        // The requested id is used only when it exists in the new list; otherwise the first
        // account becomes current.
        chooseCurrent(currentAccountId && account(*currentAccountId) ? currentAccountId
                                                                     : accounts_.front().id);
    });
    // Compares the current account from before and after the replacement; a change posts a remount
    // once changeAndWrite has returned and its lock is released.
    if (oldCurrent != currentAccountId_ && remount_)
        MainQueue::shared().post(remount_);
}

void AccountManager::resetToCleanState() {
    // Without a base folder nothing can be written, so the list is left unchanged.
    if (!AppPaths::applicationSupportBaseURL())
        return;
    changeAndWrite([&] {
        // Each reset makes a fresh UUID, so the new default account never matches an earlier one.
        accounts_ = {makeDefaultAccount()};
        changes_.notify(AccountsChange::accounts);
        chooseCurrent(accounts_.front().id);
    });
    FPLog::write("[AccountManager] Reset to clean state (one default account)");
}

} // namespace tarnwick
