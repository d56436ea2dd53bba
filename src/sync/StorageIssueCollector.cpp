/*
 * Turns transfer failures into storage issues and gathers them under a mutex; issues() returns a
 * copy, taken under the same lock.
 */
#include "sync/StorageIssueCollector.h"

#include "sync/SyncStorageErrorDetector.h"

namespace tarnwick {

void StorageIssueCollector::record(const Error& failure) noexcept {
    const auto issue = SyncStorageErrorDetector::classify(failure);
    if (!issue)
        return;
    std::lock_guard lock(mutex_);
    issues_.insert(*issue);
}

SyncStorageIssues StorageIssueCollector::issues() const {
    std::lock_guard lock(mutex_);
    return issues_;
}

} // namespace tarnwick
