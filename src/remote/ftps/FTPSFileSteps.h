#pragma once

#include "platform/Error.h"
#include "remote/SyncRemoteClient.h"

#include <filesystem>
#include <optional>
#include <string>

// Steps an FTPS file operation takes whether it runs alone or in a batch.
namespace tarnwick::ftps::steps {

// Remote paths are taken relative to the FTP login directory: one leading "/" is dropped.
std::string preparedPath(const std::string& remotePath);

struct DirectoryAndName {
    std::string directory;
    std::string name;
};

DirectoryAndName splitDirectoryAndName(const std::string& path);

// curl's exit status when a quoted FTP command fails.
constexpr int kCurlQuoteError = 21;
// curl's exit status when a time-out ended the run.
constexpr int kCurlTimedOut = 28;

// The upload arrived under its temporary name, but the server refused to rename it into place.
struct RenameRefused {};

// Throws when the path cannot go into an FTP command line.
void requireCommandSafe(const std::string& path);

// The error of an upload run that ended with `status`, saying why from curl's verbose `output`.
Error uploadFailure(int status, const std::string& output);

bool deleteReplyShowsSuccess(const std::string& output);

// What SIZE and MDTM answered right after the transfer; unknown where the server did not answer.
RemoteListingEntry listedAfterUpload(const std::string& remotePath, const std::string& name,
                                     const std::string& verboseOutput);

// The file at `name` (as the SIZE and MDTM commands named it) as the server's answers in curl's verbose
// output show it; none when the server answered neither, so nothing is there.
std::optional<RemoteListingEntry> fileFound(const std::string& name, const std::string& verboseOutput);

// Throws remote_errors::changedOnServer, logged, when `found` is not the file (or the absence) the
// run planned to replace at `path`.
void requireTargetAdmits(const std::string& path, const UploadTarget& target,
                         const std::optional<RemoteListingEntry>& found);

// Creates or truncates the caller's file, so a zero-byte download (which curl never opens) leaves an
// empty file and no stale content.
void truncateLocalFile(const std::filesystem::path& file);

} // namespace tarnwick::ftps::steps
