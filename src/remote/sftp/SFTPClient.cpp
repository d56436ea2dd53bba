#include "remote/sftp/SFTPClient.h"

#include "config/FPLog.h"
#include "remote/RemoteErrors.h"
#include "remote/sftp/DiskFreeParser.h"
#include "remote/sftp/HostKeyTrust.h"
#include "remote/sftp/SftpErrors.h"
#include "remote/sftp/SftpPaths.h"
#include "remote/sftp/ShellQuoting.h"
#include "remote/sftp/SshSession.h"

#include <algorithm>

namespace tarnwick {
namespace {

constexpr long kFileMode = 0644;
constexpr long kDirectoryMode = 0755;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

} // namespace

SFTPClient::SFTPClient(RemoteCapabilities capabilities, std::optional<std::filesystem::path> knownHostsFile)
    : capabilities_(std::move(capabilities)), knownHostsFile_(std::move(knownHostsFile)) {}

SFTPClient::~SFTPClient() = default;

// --- Session and commands ---------------------------------------------------------------------

void SFTPClient::connect(const std::string& host, std::int64_t port, const std::string& username,
                         const std::string& password) {
    const auto where = host + ":" + std::to_string(port);
    FPLog::write("SFTP connect start host=" + host + " port=" + std::to_string(port));
    FPLog::write("SFTP connect (queue): TCP + auth to " + where + " ...");
    try {
        const auto knownHosts = knownHostsFile_ ? *knownHostsFile_ : defaultKnownHostsFile();
        session_ = std::make_unique<SshSession>(host, port, username, password, knownHosts);
        commandsRefused_ = false;
    } catch (const Error& error) {
        FPLog::write("SFTP connect failed: " + error.message());
        throw;
    }
    FPLog::write("SFTP connected to " + where + " (libssh2 session and SFTP subsystem open)");
}

SshSession& SFTPClient::session() const {
    if (!session_)
        throw remote_errors::notConnected("SFTP");
    return *session_;
}

bool SFTPClient::commandsAllowed() const noexcept {
    return capabilities_.sftpSSHExecSupported != false && !commandsRefused_;
}

// Runs the command when the server takes commands and returns true; returns false when it does not
// (saved capability, or a refused channel now), so the caller takes its SFTP way. A command that
// runs and fails throws.
bool SFTPClient::runCommandIfAllowed(const std::string& command) {
    if (!commandsAllowed())
        return false;
    try {
        sshRun(command);
        return true;
    } catch (const Error& error) {
        if (!sftp_errors::isSSHExecDenied(error))
            throw;
        FPLog::write("SFTP: SSH exec denied (SFTP-only host?); using SFTP for this session: " +
                     error.message());
        commandsRefused_ = true;
        return false;
    }
}

void SFTPClient::sshRun(const std::string& command) {
    const auto result = session().runCommand(command);
    if (result.exitStatus == 0)
        return;
    const auto output = trimmed(result.output);
    FPLog::write("SFTP sshRun failed status=" + std::to_string(result.exitStatus) +
                 " cmd=" + quoted(command) + " output=" + quoted(output));
    throw remote_errors::sshCommandFailed(result.exitStatus, output);
}

std::string SFTPClient::sshCapture(const std::string& command) {
    auto result = session().runCommand(command);
    if (result.exitStatus != 0)
        throw remote_errors::sshCommandOutputFailed(result.exitStatus);
    return std::move(result.output);
}

// --- Listing ----------------------------------------------------------------------------------

RemoteListing SFTPClient::listRecursive(const std::string& root) {
    session();
    std::string base = root == "/" ? "" : root;
    if (base.size() >= 2 && base.back() == '/')
        base.pop_back();
    RemoteListing listing;
    filesListed_ = 0;
    listRecursiveCollect(base, "", listing);
    return listing;
}

// The SFTP directory read is the only source of names, types and sizes: it carries every name as
// the exact bytes on the server (runs of spaces, line breaks), which a parsed "ls" output cannot.
void SFTPClient::listRecursiveCollect(const std::string& path, const std::string& prefix,
                                      RemoteListing& listing) {
    FPLog::write("SFTP listing dir=" + quoted(path) + " prefix=" + quoted(prefix));
    auto entries = readListedDirectory(path, prefix, listing);
    if (!entries)
        return;
    std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& entry : *entries)
        addListingEntry(entry, path, prefix, listing);
    reportListingProgress(filesListed_);
}

// The directory's entries; none when a folder below the root denies reading, which is recorded so
// that nothing below it is taken as deleted. Every other failure fails the listing.
std::optional<std::vector<SftpDirectoryEntry>>
SFTPClient::readListedDirectory(const std::string& path, const std::string& prefix, RemoteListing& listing) {
    const auto directory = path.empty() ? std::string(".") : path;
    try {
        return sftp::readDirectory(session(), directory);
    } catch (const Error& error) {
        FPLog::write("SFTP listFiles failed path=" + quoted(directory) + ": " + error.message());
        if (prefix.empty() || sftp_errors::sftpStatus(error) != LIBSSH2_FX_PERMISSION_DENIED)
            throw;
        listing.unreadableDirectories.push_back(prefix + "/");
        return std::nullopt;
    }
}

void SFTPClient::addListingEntry(const SftpDirectoryEntry& entry, const std::string& path,
                                 const std::string& prefix, RemoteListing& listing) {
    const auto& name = entry.name;
    if (name == "." || name == ".." || isHiddenRemoteName(name))
        return;
    if (!sftp_paths::isUsableEntryName(name)) {
        FPLog::write("SFTP list: skipping a name that is not valid UTF-8 or not a plain name in dir=" +
                     quoted(path));
        return;
    }
    const auto relative = prefix.empty() ? name : prefix + "/" + name;
    switch (fileType(entry.attributes)) {
    case SftpFileType::directory:
        listing.entries.push_back({relative + "/", 0, true, std::nullopt});
        listRecursiveCollect(sftp_paths::child(path, name), relative, listing);
        return;
    case SftpFileType::regular: {
        const bool hasSize = (entry.attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0 &&
                             entry.attributes.filesize <= static_cast<std::uint64_t>(INT64_MAX);
        const auto size = hasSize ? static_cast<std::int64_t>(entry.attributes.filesize) : 0;
        listing.entries.push_back({relative, size, false, mtimeFromFileAttributes(entry.attributes)});
        ++filesListed_;
        return;
    }
    default:
        return; // links, devices, pipes and sockets are not synced
    }
}

// --- Transfers --------------------------------------------------------------------------------

void SFTPClient::download(const std::string& remotePath, const std::filesystem::path& localFile) {
    session();
    if (needsSSHFallback(remotePath) && commandsAllowed())
        downloadThroughTemporaryCopy(remotePath, localFile);
    else
        sftp::downloadFile(session(), remotePath, localFile);
}

// Non-ASCII paths go through an ASCII copy made by the server's shell, for SFTP servers that mangle
// UTF-8 paths. umask 077 keeps the copy in the shared /tmp readable by the account only.
void SFTPClient::downloadThroughTemporaryCopy(const std::string& remotePath,
                                              const std::filesystem::path& localFile) {
    FPLog::write("SFTP download SSH-fallback for " + quoted(remotePath));
    const auto copy = sftp_paths::serverTemporaryFile();
    if (!runCommandIfAllowed("umask 077 && cp -- " + bashQuotePath(remotePath) + " '" + copy + "'")) {
        FPLog::write(
            "SFTP download: exec denied; trying direct SFTP (may fail if libssh2 truncates UTF-8 path)");
        sftp::downloadFile(session(), remotePath, localFile);
        return;
    }
    try {
        sftp::downloadFile(session(), copy, localFile);
    } catch (...) {
        removeQuietly(copy);
        throw;
    }
    removeQuietly(copy);
}

RemoteListingEntry SFTPClient::upload(const std::filesystem::path& localFile, const std::string& remotePath) {
    session();
    const auto directory = sftp_paths::parentDirectory(remotePath);
    if (!directory.empty() && directory != "/")
        ensureDirectory(directory);
    if (needsSSHFallback(remotePath) && commandsAllowed())
        uploadThroughTemporaryCopy(localFile, remotePath);
    else
        uploadReplacing(localFile, remotePath);
    return listedAfterUpload(remotePath);
}

// The file's attributes as a directory listing reports them; nothing known when the server will not
// say (a path it mangles), which only costs the next run one more look.
RemoteListingEntry SFTPClient::listedAfterUpload(const std::string& remotePath) {
    RemoteListingEntry entry{remotePath, 0, false, std::nullopt};
    const auto attributes = sftp::stat(session(), remotePath);
    if (!attributes)
        return entry;
    if ((attributes->flags & LIBSSH2_SFTP_ATTR_SIZE) != 0 &&
        attributes->filesize <= static_cast<std::uint64_t>(INT64_MAX))
        entry.size = static_cast<std::int64_t>(attributes->filesize);
    entry.mtime = mtimeFromFileAttributes(*attributes);
    return entry;
}

// The copy in /tmp is created 0600 (it sits in a folder every account can read); the shell moves it
// into place and gives it the mode every uploaded file gets.
void SFTPClient::uploadThroughTemporaryCopy(const std::filesystem::path& localFile,
                                            const std::string& remotePath) {
    FPLog::write("SFTP upload SSH-fallback for " + quoted(remotePath));
    const auto copy = sftp_paths::serverTemporaryFile();
    try {
        sftp::uploadFile(session(), localFile, copy, 0600);
        const auto target = bashQuotePath(remotePath);
        if (runCommandIfAllowed("mv -- '" + copy + "' " + target + " && chmod 644 -- " + target))
            return;
    } catch (...) {
        removeQuietly(copy);
        throw;
    }
    removeQuietly(copy);
    uploadReplacing(localFile, remotePath);
}

// Writes beside the target and renames over it, so an interrupted upload never leaves a truncated
// file where the old one was.
void SFTPClient::uploadReplacing(const std::filesystem::path& localFile, const std::string& remotePath) {
    const auto temporary = sftp_paths::siblingTemporaryFile(remotePath);
    try {
        sftp::uploadFile(session(), localFile, temporary, kFileMode);
        replaceRemoteFile(temporary, remotePath);
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
}

// SFTP version 3 servers (OpenSSH among them) refuse to rename onto an existing file whatever the
// flags say: the old file is then removed first.
void SFTPClient::replaceRemoteFile(const std::string& temporaryPath, const std::string& remotePath) {
    try {
        sftp::rename(session(), temporaryPath, remotePath);
    } catch (const Error&) {
        if (!sftp::stat(session(), remotePath))
            throw;
        sftp::removeFile(session(), remotePath);
        sftp::rename(session(), temporaryPath, remotePath);
    }
}

void SFTPClient::removeQuietly(const std::string& remotePath) noexcept {
    try {
        sftp::removeFile(session(), remotePath);
    } catch (const Error&) {
        // Already gone, or never written: nothing to clean up.
    }
}

// --- Directories and deletion -----------------------------------------------------------------

void SFTPClient::ensureDirectory(const std::string& directory) {
    try {
        if (!runCommandIfAllowed("mkdir -p " + bashQuotePath(directory)))
            sftpMkdirP(directory);
    } catch (const Error& error) {
        FPLog::write("SFTP mkdir -p failed dir=" + quoted(directory) + ": " + error.message());
        throw;
    }
}

void SFTPClient::createDirectory(const std::string& remotePath) {
    if (remotePath.empty())
        return;
    session();
    if (!runCommandIfAllowed("mkdir -p " + bashQuotePath(remotePath)))
        sftpMkdirP(remotePath);
}

// Creates each missing directory of the chain; one that cannot be created but exists as a directory
// is fine.
void SFTPClient::sftpMkdirP(const std::string& path) {
    std::string prefix = path.starts_with('/') ? "/" : "";
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (end > start) {
            prefix = sftp_paths::child(prefix, path.substr(start, end - start));
            try {
                sftp::makeDirectory(session(), prefix, kDirectoryMode);
            } catch (const Error&) {
                const auto existing = sftp::stat(session(), prefix);
                if (!existing || fileType(*existing) != SftpFileType::directory)
                    throw;
            }
        }
        start = end + 1;
    }
}

void SFTPClient::deleteFile(const std::string& remotePath) {
    if (remotePath.empty())
        return;
    session();
    try {
        if (runCommandIfAllowed("rm -f -- " + bashQuotePath(remotePath)))
            return;
    } catch (const Error& error) {
        FPLog::write("SFTP deleteFile failed remotePath=" + quoted(remotePath) + ": " + error.message());
        throw;
    }
    deleteThroughSftp(remotePath);
}

// Like "rm -f": a file that is already gone counts as deleted.
void SFTPClient::deleteThroughSftp(const std::string& remotePath) {
    try {
        sftp::removeFile(session(), remotePath);
    } catch (const Error& error) {
        if (sftp_errors::sftpStatus(error) == LIBSSH2_FX_NO_SUCH_FILE)
            return;
        FPLog::write("SFTP deleteFile (SFTP) failed remotePath=" + quoted(remotePath) + ": " +
                     error.message());
        throw;
    }
}

// --- Disk space -------------------------------------------------------------------------------

std::optional<RemoteDiskSpace> SFTPClient::diskSpace(const std::string& rootPath) {
    if (capabilities_.sftpSSHExecSupported == false)
        return std::nullopt;
    session();
    const auto path = rootPath.empty() || rootPath == "/" ? std::string(".") : rootPath;
    try {
        return parseDiskFreeOutput(sshCapture("df -k " + bashQuotePath(path) + " 2>/dev/null"));
    } catch (const Error& error) {
        FPLog::write("SFTP diskSpace df failed: " + error.message());
        return std::nullopt;
    }
}

} // namespace tarnwick
