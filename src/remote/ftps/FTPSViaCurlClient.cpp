#include "remote/ftps/FTPSViaCurlClient.h"

#include "config/FPLog.h"
#include "platform/Uuid.h"
#include "remote/RemoteErrors.h"
#include "remote/ftps/CurlText.h"

#include <charconv>
#include <fstream>

namespace tarnwick {
namespace {

// Remote paths are taken relative to the FTP login directory: one leading "/" is dropped.
std::string preparedPath(const std::string& remotePath) {
    return remotePath.starts_with('/') ? remotePath.substr(1) : remotePath;
}

struct DirectoryAndName {
    std::string directory;
    std::string name;
};

DirectoryAndName splitDirectoryAndName(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {"", path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// A path that goes into an FTP command line (curl -Q) must not be able to start a second command.
void requireCommandSafe(const std::string& path) {
    if (path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw remote_errors::ftpsCurlFailed("The remote path contains a line break or NUL and cannot be "
                                            "sent to the server.");
}

std::string localSizeText(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = file.empty() ? 0 : std::filesystem::file_size(file, error);
    return file.empty() || error ? "-1" : std::to_string(size);
}

Error uploadFailure(int status, const std::string& output) {
    if (status == 18 && (output.find("425") != std::string::npos ||
                         output.find("Unable to build data connection") != std::string::npos))
        return remote_errors::ftpsCurlFailed(
            "Server rejected the data connection (425). The same account works from Terminal or Transmit "
            "on this computer. Please ask your host to check ProFTPD and firewall for passive data "
            "connections, or use SFTP if your host supports it.");
    return remote_errors::ftpsCurlFailed("curl failed (" + std::to_string(status) +
                                         "): " + ftps::trimmed(ftps::prefixOf(output, 400)));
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
    std::int64_t size = 0;
    if (const auto reply = ftps::statusReplyTo(verboseOutput, "SIZE " + name);
        reply && std::from_chars(reply->data(), reply->data() + reply->size(), size).ec == std::errc())
        entry.size = size;
    if (const auto reply = ftps::statusReplyTo(verboseOutput, "MDTM " + name))
        entry.mtime = ftps::secondsFromMdtmReply(*reply);
    return entry;
}

// An empty local file, removed again when the operation ends whatever its outcome.
class EmptyTemporaryFile {
public:
    EmptyTemporaryFile()
        : path_(std::filesystem::temp_directory_path() / ("trwk_empty_" + Uuid::generate().text())) {
        std::ofstream stream(path_, std::ios::binary | std::ios::trunc);
        if (!stream)
            throw posixError(errno, "create " + path_.string());
    }
    ~EmptyTemporaryFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    EmptyTemporaryFile(const EmptyTemporaryFile&) = delete;
    EmptyTemporaryFile& operator=(const EmptyTemporaryFile&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Creates or truncates the caller's file, so a zero-byte download (which curl never opens) leaves an
// empty file and no stale content.
void truncateLocalFile(const std::filesystem::path& file) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    if (!stream)
        throw posixError(errno, "create " + file.string());
}

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

} // namespace

FTPSViaCurlClient::FTPSViaCurlClient(bool verifyCertificate, FTPSMode ftpsMode,
                                     RemoteCapabilities capabilities, ftps::ProcessLauncher launcher)
    : verifyCertificate_(verifyCertificate), implicitTLS_(ftpsMode == FTPSMode::implicitTLS),
      capabilities_(capabilities), runner_(std::move(launcher)) {}

void FTPSViaCurlClient::connect(const std::string& host, std::int64_t port, const std::string& username,
                                const std::string& password) {
    FPLog::write("FTPS (curl) connect start host=" + host + " port=" + std::to_string(port) +
                 " implicit=" + (implicitTLS_ ? "true" : "false"));
    baseURL_ = std::string(implicitTLS_ ? "ftps://" : "ftp://") + host + ":" + std::to_string(port);
    auth_ = username + ":" + password;
    isConnected_ = true;
    FPLog::write("FTPS (curl) ready");
}

std::vector<std::string> FTPSViaCurlClient::curlBaseArgs() const {
    std::vector<std::string> arguments = {"-4", "--disable-epsv"};
    if (!implicitTLS_)
        arguments.push_back("--ssl-reqd");
    if (!verifyCertificate_)
        arguments.push_back("--insecure");
    return arguments;
}

std::vector<std::string> FTPSViaCurlClient::curlDownloadArgs() const {
    std::vector<std::string> arguments;
    if (!implicitTLS_)
        arguments.push_back("--ssl-reqd");
    if (!verifyCertificate_)
        arguments.push_back("--insecure");
    return arguments;
}

void FTPSViaCurlClient::requireConnected() const {
    if (!isConnected_)
        throw remote_errors::notConnected("FTPS");
}

ftps::CurlRun FTPSViaCurlClient::curlRun(std::vector<std::string> arguments) const {
    // "-q" must come first: it keeps a user's .curlrc from changing what the run does.
    arguments.insert(arguments.begin(), "-q");
    return {std::move(arguments), auth_};
}

std::string FTPSViaCurlClient::directoryURL(const std::string& directory) const {
    std::string url = baseURL_ + "/" + ftps::urlEncodePath(directory);
    if (!url.ends_with('/'))
        url += '/';
    return url;
}

void FTPSViaCurlClient::download(const std::string& remotePath, const std::filesystem::path& localFile) {
    requireConnected();
    const std::string path = preparedPath(remotePath);
    const std::string url = baseURL_ + (baseURL_.ends_with('/') ? "" : "/") + ftps::urlEncodePath(path);
    FPLog::write("FTPS download path=\"" + path + "\" url=" + url);
    truncateLocalFile(localFile);
    // A stall, not the total time, ends a download: large files may take longer than any fixed limit.
    const auto arguments =
        joined(curlDownloadArgs(), {"-s", "--speed-limit", "1", "--speed-time", "120", "--connect-timeout",
                                    "15", "-K", "-", "-o", localFile.string(), url});
    try {
        runner_.runDownload(curlRun(arguments), localFile);
    } catch (const Error& error) {
        FPLog::write("FTPS download failed path=\"" + path + "\": " + error.message());
        throw;
    }
    FPLog::write("FTPS download ok path=\"" + path +
                 "\" bytes=" + std::to_string(std::filesystem::file_size(localFile)));
}

RemoteListingEntry FTPSViaCurlClient::upload(const std::filesystem::path& localFile,
                                             const std::string& remotePath) {
    requireConnected();
    const auto [directory, name] = splitDirectoryAndName(preparedPath(remotePath));
    requireCommandSafe(name);
    const std::string dirURL = directoryURL(directory);
    const std::string fileURL = dirURL + ftps::urlEncodePath(name);
    const std::string localName = localFile.filename().string();
    FPLog::write("FTPS upload: dirURL=" + dirURL + " local=" + localName +
                 " size=" + localSizeText(localFile));
    const auto arguments = joined(curlBaseArgs(), {"-v", "--globoff", "--speed-limit", "1", "--speed-time",
                                                   "300", "--connect-timeout", "15", "--ftp-create-dirs",
                                                   "-T", localFile.string(), "-K", "-",
                                                   // after the transfer, in the file's folder; a
                                                   // refusal ("*") does not fail the upload
                                                   "-Q", "-*SIZE " + name, "-Q", "-*MDTM " + name, fileURL});
    const auto result = runner_.runText(curlRun(arguments));
    if (result.exitStatus == 0) {
        FPLog::write("FTPS upload ok: " + localName);
        return listedAfterUpload(remotePath, name, result.output);
    }
    FPLog::write("FTPS upload curl verbose (exit " + std::to_string(result.exitStatus) + "):\n" +
                 ftps::prefixOf(result.output, 2000));
    throw uploadFailure(result.exitStatus, result.output);
}

void FTPSViaCurlClient::deleteFile(const std::string& remotePath) {
    requireConnected();
    const std::string path = preparedPath(remotePath);
    requireCommandSafe(path);
    const std::string dirURL = directoryURL(splitDirectoryAndName(path).directory);
    // curl sends quoted commands before it changes into the URL's directory, so DELE names the whole
    // path from the login directory; verbose output carries the server's replies for the check below.
    const auto arguments =
        joined(curlBaseArgs(), {"-v", "--max-time", "60", "-K", "-", "-Q", "DELE " + path, dirURL});
    FPLog::write("FTPS delete: dirURL=" + dirURL + " DELE " + path);
    const auto result = runner_.runText(curlRun(arguments));
    if (result.exitStatus != 0) {
        if (!result.output.empty())
            FPLog::write("FTPS curl stderr: " + result.output);
        throw remote_errors::ftpsCurlFailed("DELE failed (" + std::to_string(result.exitStatus) + ")");
    }
    if (!deleteReplyShowsSuccess(result.output))
        throw remote_errors::ftpsDeleteFailed(ftps::prefixOf(result.output, 200));
}

void FTPSViaCurlClient::createDirectory(const std::string& remotePath) {
    requireConnected();
    std::string path = preparedPath(remotePath);
    if (path.empty())
        return;
    if (!path.ends_with('/'))
        path += '/';
    requireCommandSafe(path);
    const std::string dirURL = directoryURL(path);
    const EmptyTemporaryFile emptyFile;
    const auto create = joined(curlBaseArgs(), {"-s", "--max-time", "30", "--ftp-create-dirs", "-T",
                                                emptyFile.path().string(), "-K", "-", dirURL + ".keep"});
    const auto created = runner_.runText(curlRun(create));
    if (created.exitStatus != 0)
        throw remote_errors::ftpsCurlFailed("Create dir failed: " + ftps::prefixOf(created.output, 200));
    // The placeholder only made curl create the folders; its removal may fail without harm.
    const auto removePlaceholder =
        joined(curlBaseArgs(), {"-s", "--max-time", "15", "-K", "-", "-Q", "DELE " + path + ".keep", dirURL});
    runner_.runText(curlRun(removePlaceholder));
}

std::optional<RemoteDiskSpace> FTPSViaCurlClient::diskSpace(const std::string&) {
    return std::nullopt;
}

} // namespace tarnwick
