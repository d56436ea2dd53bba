#pragma once

#include "platform/InterProcessLock.h"
#include "platform/Uuid.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::SyncEngine {

// "account_<accountId>.lock" in the data folder; none when the data folder is unknown.
std::optional<std::filesystem::path> accountLockFile(const Uuid& accountId) noexcept;

// One sync run, mount or unmount of an account at a time, across every process of the user (the tray
// application, each tarnwick-cli): held from construction to destruction. Waits while another holder
// has it, with one log line naming what waits. Without a data folder there is nothing to hold and
// nothing is waited for.
class AccountLock {
public:
    AccountLock(const Uuid& accountId, const std::string& purpose) noexcept;

    bool held() const noexcept { return lock_ && lock_->locked(); }

private:
    std::unique_ptr<InterProcessLock> lock_;
};

} // namespace tarnwick::SyncEngine
