#pragma once

#include "platform/Error.h"
#include "sync/SyncStorageIssue.h"

#include <mutex>

namespace tarnwick {

// The storage issues of one run. Concurrent transfers report their failures here; the run raises the
// alert for the collected set at its end. Thread-safe.
class StorageIssueCollector {
public:
    // Classifies the failure (local first, then server) and records the issue it shows, if any.
    void record(const Error& failure) noexcept;
    SyncStorageIssues issues() const;

private:
    mutable std::mutex mutex_;
    SyncStorageIssues issues_;
};

} // namespace tarnwick
