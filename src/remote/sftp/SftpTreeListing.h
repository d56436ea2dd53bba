#pragma once

#include "remote/SyncRemoteClient.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::sftp_tree {

// One server-side command that prints the whole tree below `base` ("" = the login folder): for each
// entry its type letter, size, modification time and path relative to `base`, each record ended by a
// NUL, so that names travel exactly. Dot-names other than the secure folder's are left out with
// everything below them, and nothing deeper than `maxDepth` + 1 levels is printed. The path is quoted
// for any POSIX shell.
std::string findCommand(const std::string& base, int maxDepth);

// The listing the command's output describes, in the order a folder-by-folder walk gives (depth first,
// names in byte order): regular files and folders only; a name that is not valid UTF-8 is left out with
// everything below it; folders deeper than `maxDepth` are named unreadable. None, with `problem` set,
// when the output is anything but such records (an error text, another program's output, a record cut
// short or a path whose folder was not listed first).
std::optional<RemoteListing> parseFindOutput(std::string_view output, int maxDepth, std::string& problem);

} // namespace tarnwick::sftp_tree
