/*
 * Builds the per-account lock file path in the data folder and holds an inter-process lock on it
 * for the lifetime of an AccountLock. The constructor first tries without waiting, so it logs only
 * when it really has to wait, and then blocks. Any failure leaves the object without a held lock
 * instead of throwing.
 */
#include "sync/AccountLock.h"

#include "config/AppPaths.h"
#include "config/FPLog.h"

namespace tarnwick::SyncEngine {

std::optional<std::filesystem::path> accountLockFile(const Uuid& accountId) noexcept {
    try {
        const auto folder = AppPaths::applicationSupportBaseURL();
        if (!folder)
            return std::nullopt;
        return *folder / ("account_" + accountId.text() + ".lock");
    } catch (...) {
        return std::nullopt;
    }
}

AccountLock::AccountLock(const Uuid& accountId, const std::string& purpose) noexcept {
    try {
        const auto file = accountLockFile(accountId);
        if (!file)
            return;
        AppPaths::ensureBaseDirectoryExists();
        lock_ = std::make_unique<InterProcessLock>(*file, InterProcessLock::Wait::no);
        if (lock_->locked())
            return;
        // This is logged only after the non-waiting attempt failed, just before the blocking
        // attempt.
        FPLog::write("[Sync] " + purpose + " of account " + accountId.text() +
                     " waits: another Tarnwick process is syncing, mounting or unmounting it");
        // This attempt waits. If it still fails, the caller proceeds unlocked and held() reports
        // false.
        lock_ = std::make_unique<InterProcessLock>(*file);
        if (!lock_->locked())
            FPLog::write("[Sync] cannot lock " + file->string() + "; going on without the lock");
    } catch (...) {
        // Out of memory: going on without the lock, as without a data folder.
    }
}

} // namespace tarnwick::SyncEngine
