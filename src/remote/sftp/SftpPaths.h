#pragma once

#include <string>
#include <string_view>

namespace tarnwick::sftp_paths {

// The directory part of a remote path: "" for a bare name, "/" for a name right below "/".
std::string parentDirectory(std::string_view path);

// `directory` + "/" + `name`, or `name` alone when the directory is empty.
std::string child(std::string_view directory, std::string_view name);

// True for a directory entry's name that listings can hand to the sync engine: not empty, "." or "..",
// no "/" or NUL (a server must never send those), and valid UTF-8 (journals and the drive use it).
bool isUsableEntryName(std::string_view name) noexcept;

// "/tmp/trwk_" followed by a fresh identifier: the command fallbacks' copy on the server.
std::string serverTemporaryFile();

// A hidden name beside `path` that an upload is written to before it replaces `path`, carrying the
// drive's `stamp` (remote/UploadTemporaryNames.h); listings report it as an upload leftover.
std::string siblingTemporaryFile(std::string_view path, std::string_view stamp);

} // namespace tarnwick::sftp_paths
