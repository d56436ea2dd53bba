#pragma once

#include "remote/SyncRemoteClient.h"
#include "sync/StorageIssueCollector.h"
#include "sync/SyncExecution.h"
#include "sync/SyncPlan.h"

#include <optional>
#include <string>

namespace tarnwick::SyncEngine {

// How one transfer ended. `skipped`: the local file changed under us (or vanished); not a failure,
// the next run looks at the path again.
enum class TransferState { succeeded, failed, skipped };

struct TransferOutcome {
    TransferState state = TransferState::failed;
    std::string errorText;              // failed: the error's full description
    std::optional<JournalEntry> synced; // succeeded: the local file as it was transferred
    bool countsAsSkippedUpload = false; // the "local file missing" skip, which leaves no journal entry
    // A download that moved the local file aside: the copy's relative path, whatever happened next.
    std::optional<std::string> conflictCopy = std::nullopt;
};

inline constexpr const char* kSecureKeyMissingText =
    "Secure Folder key not available. In Settings, save with a password or use Auto (keyring).";

// One download on the given client, on any thread: streams the server's file into a hidden file
// beside the target, decrypts it there when secure, gives it the server's time, checks that the local
// file is still what the drive listing saw, keeps a conflict copy when the plan asks for one and
// renames the new file into place. Storage-full failures go to `issues`.
TransferOutcome downloadFile(const PlannedDownload& download, SyncRemoteClient& client,
                             const SyncExecutionContext& context, StorageIssueCollector& issues) noexcept;

// One upload on the given client, on any thread, encrypting a secure file to a temporary file first.
// An upload whose source changed while it was read is sent again, and is not recorded when it keeps
// changing. Storage-full failures go to `issues`.
TransferOutcome uploadFile(const PlannedUpload& upload, SyncRemoteClient& client,
                           const SyncExecutionContext& context, StorageIssueCollector& issues) noexcept;

} // namespace tarnwick::SyncEngine
