#pragma once

#include "platform/Error.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace tarnwick {

// What a failed remote operation means, whatever the protocol. Every client keeps its own error
// values (domain, code, message) and maps its library's errors to these in one place (SFTP:
// sftp_errors::failureOf, FTPS: ftps::failureOf, WebDAV: webdav::failureOf); SyncRemoteClient says
// per operation which of them it throws.
enum class RemoteFailure {
    other,
    // Never connected, the connection could not be made, or it was lost.
    notConnected,
    // The file or folder named is not there.
    notFound,
    // The account may not read or write there, or its credentials were refused.
    permissionDenied,
    // The server's disk or the account's quota is full.
    serverStorageFull,
    // The server stopped answering.
    timedOut,
};

// The meaning of an error a remote client threw: of the error or the first of its causes (at most
// ten) that a protocol's mapping recognises; `other` when none does. Never fails.
RemoteFailure remoteFailureOf(const Error& error) noexcept;

namespace remote_errors {

// The error values the remote clients share; callers show the message and log it.

// An error that states its meaning directly, for a client without a library of its own.
inline Error remoteFailure(RemoteFailure failure, const std::string& message) {
    return Error("Remote", static_cast<std::int64_t>(failure), message);
}

inline Error notConnected(const std::string& domain) {
    return Error(domain, 1, "Not connected");
}

inline Error sshCommandFailed(int exitStatus, const std::string& output) {
    return Error("SSH", exitStatus, "SSH command failed (" + std::to_string(exitStatus) + "): " + output);
}

inline Error sshCommandOutputFailed(int exitStatus) {
    return Error("SSH", exitStatus, "Command failed (" + std::to_string(exitStatus) + ")");
}

inline Error ftpsCurlFailed(const std::string& message) {
    return Error("FTPS", 50, message);
}

inline Error ftpsDeleteFailed(const std::string& output) {
    return Error("FTPS", 40, "DELE failed: " + output);
}

// A transfer moved fewer bytes in a whole window than the minimum rate asks for.
inline Error transferTooSlow(std::int64_t bytes, std::chrono::milliseconds window) {
    return Error(kAppErrorDomain, 60,
                 "The transfer was stopped because it is too slow: " + std::to_string(bytes) + " bytes in " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(window).count()) +
                     " seconds. The sync will try again on its next run.");
}

// The server sent more bytes than its listing gave for the file.
inline Error downloadLargerThanListed(std::int64_t listedSize) {
    return Error(kAppErrorDomain, 61,
                 "The server sent more than the " + std::to_string(listedSize) +
                     " bytes it listed for this file, so the download was stopped. The sync will try "
                     "again on its next run.");
}

// An upload found the server's file no longer the one the sync planned to replace.
inline Error changedOnServer() {
    return Error(kAppErrorDomain, 62,
                 "The file changed on the server during the sync, so it was not replaced. The next sync "
                 "keeps both versions.");
}

// A whole listing held more entries than a run keeps in memory.
inline Error listingHasTooManyEntries(std::int64_t limit) {
    return Error(kAppErrorDomain, 63,
                 "The server's listing held more than " + std::to_string(limit) +
                     " entries, so the sync stopped before using it. Choose a smaller root folder.");
}

// A deletion found the server's file no longer the one the sync planned to delete.
inline Error changedOnServerBeforeDeletion() {
    return Error(kAppErrorDomain, 64,
                 "The file changed on the server during the sync, so it was not deleted. The next sync "
                 "brings the new version to this computer.");
}

// The local file changed while it was sent, so what arrived may mix two versions: it was not put in
// place.
inline Error localFileChangedWhileSent() {
    return Error(kAppErrorDomain, 65,
                 "The file changed on this computer while it was sent, so it was not put in place on the "
                 "server. The sync sends it again.");
}

inline bool isLocalFileChangedWhileSent(const Error& error) noexcept {
    return error.domain() == kAppErrorDomain && error.code() == 65;
}

inline Error invalidHostOrPort() {
    return Error(kAppErrorDomain, 2, "Invalid host or port");
}

inline Error usernameRequired() {
    return Error(kAppErrorDomain, 2, "Username is required");
}

} // namespace remote_errors
} // namespace tarnwick
