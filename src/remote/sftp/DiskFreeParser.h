#pragma once

#include "remote/SyncRemoteClient.h"

#include <optional>
#include <string_view>

namespace tarnwick {

// Reads the output of "df -k PATH": the second non-blank line's first two numbers are the total and
// used 1024-byte blocks. None when the output has no such line, the total is below 1 or the byte
// counts would not fit in 64 bits.
std::optional<RemoteDiskSpace> parseDiskFreeOutput(std::string_view output);

} // namespace tarnwick
