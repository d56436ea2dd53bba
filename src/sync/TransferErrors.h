#pragma once

#include "platform/Error.h"

#include <string>

namespace tarnwick::SyncEngine {

// A transfer that the sync engine itself refused to complete (a short file, no free conflict name).
Error transferError(const std::string& message);

// The exception being handled, as an Error: Errors as they are, file-system errors with their errno
// (so a full disk is still recognised), anything else under the application's domain. Call only
// inside a catch block.
Error currentErrorAsError() noexcept;

} // namespace tarnwick::SyncEngine
