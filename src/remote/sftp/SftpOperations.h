#pragma once

#include <cstdint>
#include <filesystem>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <optional>
#include <string>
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

// Transfers move data in this many bytes per call: libssh2 splits a call into 30,000-byte packets and
// keeps them all in flight, so a buffer of many packets fills the connection.
inline constexpr std::size_t kTransferBufferSize = 30000 * 16;

// SFTP primitives on a logged-in session. Each throws the session's libssh2 error (the server's SFTP
// status as its underlying error) when the server refuses.
namespace sftp {

std::vector<SftpDirectoryEntry> readDirectory(SshSession& session, const std::string& path);
// Streams the remote file into `localFile`, created or truncated.
void downloadFile(SshSession& session, const std::string& remotePath, const std::filesystem::path& localFile);
// Streams `localFile` into the remote file, created with `mode` or truncated.
void uploadFile(SshSession& session, const std::filesystem::path& localFile, const std::string& remotePath,
                long mode);
void rename(SshSession& session, const std::string& from, const std::string& to);
void makeDirectory(SshSession& session, const std::string& path, long mode);
void removeFile(SshSession& session, const std::string& path);
// The attributes of a path (symbolic links followed), or none when it does not exist or cannot be read.
std::optional<LIBSSH2_SFTP_ATTRIBUTES> stat(SshSession& session, const std::string& path);

} // namespace sftp
} // namespace tarnwick
