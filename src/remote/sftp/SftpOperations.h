#pragma once

#include "platform/Error.h"
#include "remote/SyncRemoteClient.h"

#include <cstdint>
#include <filesystem>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class SshSession;

// One name of a directory as the SFTP server sent it (exact bytes) with its attributes.
struct SftpDirectoryEntry {
    std::string name;
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
};

enum class SftpFileType { regular, directory, symbolicLink, other };

// The file type from an attribute record's permission bits.
SftpFileType fileType(const LIBSSH2_SFTP_ATTRIBUTES& attributes) noexcept;
// Whole seconds since 1970 when the record carries a time above 0; none otherwise.
std::optional<std::int64_t> mtimeFromFileAttributes(const LIBSSH2_SFTP_ATTRIBUTES& attributes) noexcept;

// Downloads fill buffers of this many bytes: libssh2 asks for four times the size of a call ahead, in
// 30,000-byte requests, so a buffer of many packets keeps the connection full.
inline constexpr std::size_t kTransferBufferSize = 30000 * 64;
// Uploads keep this many bytes in flight, as many as OpenSSH's sftp keeps and its server's channel
// window takes.
inline constexpr std::size_t kUploadWindowSize = 30000 * 64;

// SFTP primitives on a logged-in session. Each throws the session's libssh2 error (the server's SFTP
// status as its underlying error) when the server refuses.
namespace sftp {

// All entries of a directory. Throws the session's error when the server refuses or the read ends
// abnormally, and an "unusable listing" error (see isUnusableListing) when it sends an empty name or
// more entries or name bytes than `limits` allow.
std::vector<SftpDirectoryEntry> readDirectory(SshSession& session, const std::string& path,
                                              const RemoteLimits& limits = {});
// True for the error readDirectory throws for a listing the server sent but that cannot be used.
bool isUnusableListing(const Error& error) noexcept;
// Streams the remote file into `localFile`, created or truncated. Fails as soon as more than
// `expectedSize` bytes arrive, when the transfer stays below the limits' minimum rate, and at the next
// chunk once `cancellation` is cancelled.
void downloadFile(SshSession& session, const std::string& remotePath, const std::filesystem::path& localFile,
                  const RemoteLimits& limits = {}, std::optional<std::int64_t> expectedSize = std::nullopt,
                  const CancellationToken* cancellation = nullptr);
// Writes bytes that arrived another way into `localFile`, created or truncated as downloadFile does.
void writeLocalFile(const std::filesystem::path& localFile, std::string_view bytes);
// Streams `localFile` into the remote file, created with `mode` or truncated; fails when the transfer
// stays below the limits' minimum rate, and at the next chunk once `cancellation` is cancelled.
void uploadFile(SshSession& session, const std::filesystem::path& localFile, const std::string& remotePath,
                long mode, const RemoteLimits& limits = {}, const CancellationToken* cancellation = nullptr);
// As uploadFile, giving the file `permissions` (07777) in the same round trip as the close. The close's
// failure throws; the server's refusal of the permissions is returned.
std::optional<Error> uploadFileGivingPermissions(SshSession& session, const std::filesystem::path& localFile,
                                                 const std::string& remotePath, long mode,
                                                 unsigned long permissions, const RemoteLimits& limits,
                                                 const CancellationToken* cancellation = nullptr);
// Renames like `rename` and asks for the new name's attributes in the same round trip: none when the
// server does not give them. The rename's failure throws.
std::optional<LIBSSH2_SFTP_ATTRIBUTES> renameThenStat(SshSession& session, const std::string& from,
                                                      const std::string& to);
// A plain SFTP rename: servers of protocol version 3 refuse it when `to` exists.
void rename(SshSession& session, const std::string& from, const std::string& to);
// Sets the permission bits (07777) of a path.
void setPermissions(SshSession& session, const std::string& path, unsigned long permissions);
void makeDirectory(SshSession& session, const std::string& path, long mode);
void removeFile(SshSession& session, const std::string& path);
// True when the server reads the path as a symbolic link; some servers' lstat describes the link's
// target instead.
bool isSymbolicLink(SshSession& session, const std::string& path);
// The attributes of a path itself (a symbolic link is not followed), or none.
std::optional<LIBSSH2_SFTP_ATTRIBUTES> lstat(SshSession& session, const std::string& path);
// The attributes of a path (symbolic links followed), or none when it does not exist or cannot be read.
std::optional<LIBSSH2_SFTP_ATTRIBUTES> stat(SshSession& session, const std::string& path);

} // namespace sftp
} // namespace tarnwick
