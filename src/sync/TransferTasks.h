#pragma once

#include "remote/SyncRemoteClient.h"
#include "sync/StorageIssueCollector.h"
#include "sync/SyncExecution.h"
#include "sync/SyncPlan.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::SyncEngine {

// How one transfer ended. `skipped`: the local file changed under us (or vanished); not a failure,
// the next run looks at the path again. `stopped`: the run was cancelled before the transfer ended;
// neither a failure nor a skip, the next run does it.
enum class TransferState { succeeded, failed, skipped, stopped };

// Whether the run's cancellation token (if any) is cancelled.
inline bool runCancelled(const SyncExecutionContext& context) noexcept {
    return context.cancellation && context.cancellation->isCancelled();
}

struct TransferOutcome {
    TransferState state = TransferState::failed;
    std::string errorText;              // failed: the error's full description
    std::optional<JournalEntry> synced; // succeeded: the local file as it was transferred
    bool countsAsSkippedUpload = false; // the "local file missing" skip, which leaves no journal entry
    // A download that moved the local file aside: the copy's relative path, whatever happened next.
    std::optional<std::string> conflictCopy = std::nullopt;
    // A secure download failed because the server's copy does not open with the account's key: it
    // keeps failing until the user acts (undecryptableAdvice says how).
    bool serverCopyUndecryptable = false;
};

// The outcome of a transfer the run's cancellation ended or never let start.
TransferOutcome stoppedTransfer(const std::string& kind, const std::string& path);

// Why a secure file on the server that does not open with the account's key fails, and what to do.
std::string undecryptableText(const std::string& path);
// What the run's message adds when such files failed (`paths` not empty): the first file by name and
// the remedy, so the user learns it outside the debug log too.
std::string undecryptableAdvice(const std::vector<std::string>& paths);

inline constexpr const char* kSecureKeyMissingText =
    "Secure Folder key not available. In Settings, save with a password or use Auto (keyring).";

// One download on the given client, on any thread: streams the server's file into a hidden file
// beside the target, decrypts it there when secure, gives it the server's time, checks that the local
// file is still what the drive listing saw, keeps a conflict copy when the plan asks for one and
// renames the new file into place. Storage-full failures go to `issues`.
TransferOutcome downloadFile(const PlannedDownload& download, SyncRemoteClient& client,
                             const SyncExecutionContext& context, StorageIssueCollector& issues) noexcept;

// Receives each transfer's outcome as soon as it is known, on the thread that runs the transfers.
template <typename Planned> using TransferDone = std::function<void(const Planned&, TransferOutcome)>;

// The same for many downloads on one client, as many at once as the client's batches hold: every
// file goes through exactly the steps `downloadFile` takes, and one file's failure leaves the others
// alone.
void downloadFiles(std::span<const PlannedDownload> downloads, SyncRemoteClient& client,
                   const SyncExecutionContext& context, StorageIssueCollector& issues,
                   const TransferDone<PlannedDownload>& done) noexcept;

// One upload on the given client, on any thread, encrypting a secure file to a temporary file first.
// An upload whose source changed while it was read is sent again, and is not recorded when it keeps
// changing. Storage-full failures go to `issues`.
TransferOutcome uploadFile(const PlannedUpload& upload, SyncRemoteClient& client,
                           const SyncExecutionContext& context, StorageIssueCollector& issues) noexcept;

// The same for many uploads on one client, as many at once as the client's batches hold; a file sent
// again because it changed while it was read goes in the next batch.
void uploadFiles(std::span<const PlannedUpload> uploads, SyncRemoteClient& client,
                 const SyncExecutionContext& context, StorageIssueCollector& issues,
                 const TransferDone<PlannedUpload>& done) noexcept;

} // namespace tarnwick::SyncEngine
