#pragma once

#include "remote/SyncRemoteClient.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// A file a run could not transfer, with the one-line reason, so the user can act without the debug log.
struct SyncFileFailure {
    std::string path;
    std::string reason;
    bool operator==(const SyncFileFailure&) const = default;
};

// The overall state a run leaves behind.
enum class SyncRunStatus { ok, warning, error };

// What a sync run tells the status model of the tray. Every call happens on the main thread; the
// application layer connects it to its status model (the sync engine sits below it).
class SyncStatusModel {
public:
    virtual ~SyncStatusModel() = default;

    virtual void setStatus(SyncRunStatus status) = 0;
    virtual void setSyncRunActive(bool active) = 0;
    virtual bool isSyncRunActive() const = 0;
    virtual void setSyncRunListingProgress(std::int64_t files) = 0;
    virtual void clearSyncRunListingProgress() = 0;
    virtual void setSyncRunFileProgress(std::int64_t completed, std::int64_t total) = 0;
    virtual void assignLastSyncErrorMessage(std::optional<std::string> message) = 0;
    virtual void assignLastSyncResultLine(std::string line) = 0;
    virtual void assignLastRemoteDiskSpace(std::optional<RemoteDiskSpace> space) = 0;
    // The files the last run could not transfer; assigned before its result line. A model that does
    // not list them ignores it.
    virtual void assignLastSyncFailures(std::vector<SyncFileFailure>) {}
    // The status item's redraw, called after plain properties were written.
    virtual void notifyStatusChange() = 0;
};

} // namespace tarnwick
