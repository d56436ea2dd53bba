#include "remote/ftps/FTPSFileSteps.h"

#include "config/FPLog.h"
#include "platform/LogText.h"
#include "platform/TextTrim.h"
#include "remote/RemoteErrors.h"
#include "remote/ftps/CurlText.h"

#include <cctype>
#include <charconv>
#include <fstream>

namespace tarnwick::ftps::steps {
namespace {

// The server's last reply in curl's verbose output ("< 553 Could not create file."), which says why the
// transfer failed; the whole output when it holds none.
std::string lastServerReply(const std::string& output) {
    const std::size_t reply = output.rfind("< ");
    if (reply == std::string::npos || reply + 5 > output.size() ||
        !std::isdigit(static_cast<unsigned char>(output[reply + 2])))
        return output;
    return output.substr(reply, output.find('\n', reply) - reply);
}

} // namespace

// Remote paths are taken relative to the FTP login directory: one leading "/" is dropped.
std::string preparedPath(const std::string& remotePath) {
    return remotePath.starts_with('/') ? remotePath.substr(1) : remotePath;
}

DirectoryAndName splitDirectoryAndName(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {"", path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

void requireCommandSafe(const std::string& path) {
    if (!ftps::isCommandSafe(path))
        throw remote_errors::ftpsCurlFailed("The remote path contains a line break or NUL and cannot be "
                                            "sent to the server.");
}

Error uploadFailure(int status, const std::string& output) {
    if (status == 18 && (output.find("425") != std::string::npos ||
                         output.find("Unable to build data connection") != std::string::npos))
        return remote_errors::ftpsCurlFailed(
            "Server rejected the data connection (425). The same account works from other FTP clients on "
            "this computer. Please ask your host to check ProFTPD and firewall for passive data "
            "connections, or use SFTP if your host supports it.");
    // The server's reply is its own text: spelled out, it cannot drive a terminal or forge a log line.
    const auto failure =
        remote_errors::ftpsCurlFailed("curl failed (" + std::to_string(status) + "): " +
                                      escapedForLog(trimmed(ftps::prefixOf(lastServerReply(output), 400))));
    if (status == kCurlTimedOut)
        return Error("Remote", static_cast<std::int64_t>(RemoteFailure::timedOut),
                     "The server stopped answering during the upload.", failure);
    return failure;
}

bool deleteReplyShowsSuccess(const std::string& output) {
    for (const char* code : {"250", "200", "226"}) {
        if (output.find(code) != std::string::npos)
            return true;
    }
    return false;
}

// What SIZE and MDTM answered right after the transfer; unknown where the server did not answer.
RemoteListingEntry listedAfterUpload(const std::string& remotePath, const std::string& name,
                                     const std::string& verboseOutput) {
    RemoteListingEntry entry{remotePath, 0, false, std::nullopt};
    if (name.empty())
        return entry;
    std::int64_t size = 0;
    if (const auto reply = ftps::statusReplyTo(verboseOutput, "SIZE " + name);
        reply && std::from_chars(reply->data(), reply->data() + reply->size(), size).ec == std::errc())
        entry.size = size;
    if (const auto reply = ftps::statusReplyTo(verboseOutput, "MDTM " + name))
        entry.mtime = ftps::secondsFromMdtmReply(*reply);
    return entry;
}

std::optional<RemoteListingEntry> fileFound(const std::string& name, const std::string& verboseOutput) {
    const auto size = ftps::statusReplyTo(verboseOutput, "SIZE " + name);
    const auto time = ftps::statusReplyTo(verboseOutput, "MDTM " + name);
    if (!size && !time)
        return std::nullopt;
    RemoteListingEntry entry{name, 0, false, time ? ftps::secondsFromMdtmReply(*time) : std::nullopt};
    entry.sizeKnown =
        size && std::from_chars(size->data(), size->data() + size->size(), entry.size).ec == std::errc();
    return entry;
}

void requireTargetAdmits(const std::string& path, const UploadTarget& target,
                         const std::optional<RemoteListingEntry>& found) {
    if (target.admits(found))
        return;
    FPLog::write("FTPS upload stopped: path=\"" + escapedForLog(path) +
                 "\" changed on the server since the listing");
    throw remote_errors::changedOnServer();
}

// Creates or truncates the caller's file, so a zero-byte download (which curl never opens) leaves an
// empty file and no stale content.
void truncateLocalFile(const std::filesystem::path& file) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    if (!stream)
        throw posixError(errno, "create " + file.string());
}

} // namespace tarnwick::ftps::steps
