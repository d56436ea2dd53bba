#include "config/AccountManager.h"

#include "config/AppPaths.h"
#include "config/FPLog.h"
#include "platform/AtomicFile.h"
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
    const double unixSeconds = static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9;
    return referenceSecondsFromUnix(unixSeconds);
}

void AccountManager::loadAndMigrateIfNeeded() {
    const auto folder = AppPaths::applicationSupportBaseURL();
    if (!folder)
        return;
    if (const auto bytes = readWholeFile(*folder / kAccountsFileName)) {
        loadAccountsFile(*bytes);
        return;
    }
    if (std::filesystem::exists(*folder / kAccountsFileName)) {
        return; // there but unreadable: keep it for the user, start without accounts
    }
    if (const auto legacy = readLegacyConfiguration()) {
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

bool AccountManager::loadAccountsFile(const std::string& bytes) {
    try {
        accounts_ = decodeAccountsFile(bytes);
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

void AccountManager::writeAccountsFile() const noexcept {
    const auto folder = AppPaths::applicationSupportBaseURL();
    if (!folder)
        return;
    try {
        AppPaths::ensureBaseDirectoryExists();
        writeFileAtomically(*folder / kAccountsFileName, encodeAccountsFile(accounts_));
    } catch (...) {
        // Memory keeps the new state; the next change writes the file again.
    }
}

void AccountManager::chooseCurrent(std::optional<Uuid> id) {
    const bool changed = currentAccountId_ != id;
    currentAccountId_ = id;
    storeCurrentChoice();
    if (changed)
        changes_.notify(AccountsChange::currentAccountId);
}

void AccountManager::addAccount(const Account& account) {
    accounts_.push_back(account);
    changes_.notify(AccountsChange::accounts);
    if (!currentAccountId_)
        chooseCurrent(account.id);
    writeAccountsFile();
}

void AccountManager::updateAccount(const Account& updated) {
    const auto found = std::find_if(accounts_.begin(), accounts_.end(),
                                    [&](const Account& a) { return a.id == updated.id; });
    if (found == accounts_.end())
        return;
    *found = updated;
    writeAccountsFile();
    changes_.notify(AccountsChange::accounts);
}

void AccountManager::removeAccount(const Uuid& id) {
    std::erase_if(accounts_, [&](const Account& a) { return a.id == id; });
    changes_.notify(AccountsChange::accounts);
    if (currentAccountId_ == id)
        chooseCurrent(accounts_.empty() ? std::nullopt : std::optional(accounts_.front().id));
    writeAccountsFile();
}

void AccountManager::setCurrentAccount(const Uuid& id) {
    if (!account(id))
        return;
    chooseCurrent(id);
    if (UserDefaults::standard().boolForKey("syncCredentialsWithiCloud") && cloudPush_)
        cloudPush_();
}

void AccountManager::replaceWith(const std::vector<Account>& accounts, std::optional<Uuid> currentAccountId) {
    if (accounts.empty())
        return;
    const auto oldCurrent = currentAccountId_;
    accounts_ = accounts;
    changes_.notify(AccountsChange::accounts);
    chooseCurrent(currentAccountId && account(*currentAccountId) ? currentAccountId : accounts_.front().id);
    writeAccountsFile();
    if (oldCurrent != currentAccountId_ && remount_)
        MainQueue::shared().post(remount_);
}

void AccountManager::resetToCleanState() {
    if (!AppPaths::applicationSupportBaseURL())
        return;
    AppPaths::ensureBaseDirectoryExists();
    accounts_ = {makeDefaultAccount()};
    changes_.notify(AccountsChange::accounts);
    chooseCurrent(accounts_.front().id);
    writeAccountsFile();
    FPLog::write("[AccountManager] Reset to clean state (one default account)");
}

} // namespace tarnwick
