#pragma once

#include "config/AppGroupConfig.h"
#include "platform/CancellationToken.h"
#include "platform/Error.h"
#include "platform/Uuid.h"
#include "sync/DriveIdentity.h"
#include "sync/LocalTree.h"
#include "sync/SyncExecution.h"
#include "sync/SyncRunControl.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::SyncEngine {

// The values of one run, fixed when it is admitted.
struct SyncRunInputs {
    AppGroupConfig config;
    Uuid accountId;
    std::filesystem::path syncBase;
    std::string normalizedRoot;
    std::string remotePathPrefix;
    // The user allowed this run to delete more than the brake lets through.
    bool massDeletionsAllowed = false;
    // Cancelled when the application quits: the run stops at its next safe point.
    std::shared_ptr<const CancellationToken> cancellation = std::make_shared<CancellationToken>();
};

// How a run ended, for its requester.
struct SyncRunEnd {
    std::optional<std::string> message;
};

// One run after admission, on its worker thread: the account's lock (held to the end, waited for when
// another process has it), the drive opened once, connect, secure folder, listing, free space, planning,
// execution, and the end with its status-model updates, all posted to the main queue in order. `ended`
// is posted last, after the end's updates. Before the local listing and before every stage that deletes
// or replaces, the run checks that its drive is still mounted; otherwise it ends as failed. A cancelled
// run ends as stopped, neither failed nor with failed files, its journal holding what finished.
class SyncRunBody {
public:
    SyncRunBody(const SyncRunInputs& inputs, const SyncRunControl::Environment& environment);

    void execute(std::function<void(const SyncRunEnd&)> ended) noexcept;

private:
    // Connect and list; throws Error.
    RemoteListing connectAndList(SyncRemoteClient& client);
    void ensureSecureFolder(SyncRemoteClient& client) const;
    void distrustMissingSecureFolder(RemoteListing& listing) const;
    void queryDiskSpace(SyncRemoteClient& client) const;
    // Throws Error when the plan would delete too much (DeletionBrake).
    SyncExecutionResult planAndExecute(SyncRemoteClient& client, RemoteListing& listing,
                                       const RunDrive& drive, std::int64_t runStarted);
    LocalListing listDrive(const RunDrive& drive) const;
    JournalBinding journalBinding(const RunDrive& drive) const;
    std::unique_ptr<SyncRemoteClient> openExtraConnection(const SyncRemoteClient& runClient) const;
    void endWithSuccess(const SyncExecutionResult& result, std::function<void(const SyncRunEnd&)> ended);
    void endWithFailure(const Error& error, std::function<void(const SyncRunEnd&)> ended);

    const SyncRunInputs& inputs_;
    const SyncRunControl::Environment& environment_;
    // Folders the server's listing left unread (the secure folder a server hides is not counted).
    std::size_t foldersNotRead_ = 0;
    // The drive's stamp in the names of this run's upload temporaries; empty for an unmarked drive.
    std::string uploadStamp_;
};

} // namespace tarnwick::SyncEngine
