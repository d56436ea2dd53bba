#pragma once

#include "platform/Error.h"
#include "sync/SyncStorageIssue.h"

#include <optional>

// Tells whether a failure means that a disk is full, so the user learns which disk and what to do.
// Pure functions of their argument: any thread may call them, and they never fail.
namespace tarnwick::SyncStorageErrorDetector {

// True when the error or one of its first nine causes is a POSIX "no space left on device" (ENOSPC).
bool isLocalDiskFull(const Error& error) noexcept;

// True when the server or the storage account reported no space or an exceeded quota (the remote
// clients' `serverStorageFull`, or a quota text in the error); never true for an error that
// isLocalDiskFull accepts.
bool isRemoteDiskFull(const Error& error) noexcept;

// Local first; only an error that is not local can be a server issue. None for any other failure.
std::optional<SyncStorageIssue> classify(const Error& error) noexcept;

} // namespace tarnwick::SyncStorageErrorDetector
