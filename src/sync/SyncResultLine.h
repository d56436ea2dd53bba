#pragma once

#include "sync/SyncExecution.h"

#include <chrono>
#include <string>

namespace tarnwick::SyncEngine {

// The time of day as the result line starts with it: hours and minutes in local time.
std::string shortTime(std::chrono::system_clock::time_point when);

// "<time> · Uploaded 2 · Downloaded 1 · 1 failed — see Debug log", or "<time> · Up to date (no
// transfers)." when nothing was transferred, skipped or failed, every server folder was read and the
// run was not stopped.
// Local deletions never appear.
std::string successResultLine(const std::string& time, const SyncExecutionResult& result);

// "<time> · Sync failed: <message>".
std::string failureResultLine(const std::string& time, const std::string& message);

// What goes before a relative path, from the normalised root: empty for "" and "/" (the server's
// default folder), else the root with one trailing "/".
std::string runRemotePathPrefix(std::string_view normalizedRoot);

} // namespace tarnwick::SyncEngine
