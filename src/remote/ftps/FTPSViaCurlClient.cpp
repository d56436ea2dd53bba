#include "remote/ftps/FTPSViaCurlClient.h"

#include "config/FPLog.h"
#include "config/TemporaryPlace.h"
#include "platform/LogText.h"
#include "platform/TextTrim.h"
#include "remote/RemoteErrors.h"
#include "remote/SentFileState.h"
#include "remote/UploadTemporaryNames.h"
#include "remote/ftps/CurlText.h"
#include "remote/ftps/FTPSFileSteps.h"
#include "remote/ftps/UploadSnapshot.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <fstream>

namespace tarnwick {
namespace {

using namespace ftps::steps;

// An empty local file in a private temporary folder, removed again when the operation ends whatever
// its outcome.
class EmptyTemporaryFile {
public:
    EmptyTemporaryFile() : folder_("ftps-empty"), path_(folder_.path() / "empty") {
        std::ofstream stream(path_, std::ios::binary | std::ios::trunc);
        if (!stream)
            throw posixError(errno, "create " + path_.string());
    }
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    PrivateTemporaryFolder folder_;
    std::filesystem::path path_;
};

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

std::string FTPSViaCurlClient::lowRateSeconds() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits().lowRateWindow).count();
    return std::to_string(std::max<std::int64_t>(1, seconds));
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
    ftps::CurlRun run{std::move(arguments), auth_, {}};
    run.cancellation = cancellation();
    return run;
}

std::string FTPSViaCurlClient::directoryURL(const std::string& directory) const {
    std::string url = baseURL_ + "/" + ftps::urlEncodePath(directory);
    if (!url.ends_with('/'))
        url += '/';
    return url;
}

void FTPSViaCurlClient::download(const std::string& remotePath, const std::filesystem::path& localFile,
                                 std::optional<std::int64_t> expectedSize) {
    requireConnected();
    const std::string path = preparedPath(remotePath);
    const std::string url = baseURL_ + (baseURL_.ends_with('/') ? "" : "/") + ftps::urlEncodePath(path);
    FPLog::write("FTPS download path=\"" + escapedForLog(path) + "\" url=" + url);
    truncateLocalFile(localFile);
    // A slow drip, not the total time, ends a download: large files may take longer than any fixed
    // limit. A range one byte past the listed size makes curl stop reading right there.
    auto arguments =
        joined(curlDownloadArgs(), {"-s", "--speed-limit", std::to_string(limits().minimumRate),
                                    "--speed-time", lowRateSeconds(), "--connect-timeout", "15"});
    if (expectedSize)
        arguments = joined(arguments, {"-r", "0-" + std::to_string(*expectedSize)});
    arguments = joined(arguments, {"-K", "-", "-o", localFile.string(), url});
    try {
        runner_.runDownload(curlRun(arguments), localFile, std::stoll(lowRateSeconds()));
        if (expectedSize && static_cast<std::int64_t>(std::filesystem::file_size(localFile)) > *expectedSize)
            throw remote_errors::downloadLargerThanListed(*expectedSize);
    } catch (const Error& error) {
        FPLog::write("FTPS download failed path=\"" + escapedForLog(path) + "\": " + error.message());
        throw;
    }
    FPLog::write("FTPS download ok path=\"" + escapedForLog(path) +
                 "\" bytes=" + std::to_string(std::filesystem::file_size(localFile)));
}

RemoteListingEntry FTPSViaCurlClient::upload(const std::filesystem::path& localFile,
                                             const std::string& remotePath) {
    return uploadIfUnchanged(localFile, remotePath, UploadTarget{});
}

// The transfer goes to a hidden name beside the target and is renamed into place, so a killed or refused
// transfer never leaves a torn file under the real name. Where the run expects a certain file (or none)
// there, the transfer ends by asking what the target holds now, and only a target still as expected is
// replaced, by a second session; otherwise the rename follows in the same session. A server that refuses
// the rename gets the file under its real name directly.
RemoteListingEntry FTPSViaCurlClient::uploadIfUnchanged(const std::filesystem::path& localFile,
                                                        const std::string& remotePath,
                                                        const UploadTarget& target) {
    requireConnected();
    const std::string path = preparedPath(remotePath);
    const auto [directory, name] = splitDirectoryAndName(path);
    const std::string dirURL = directoryURL(directory);
    const std::string localName = escapedForLog(localFile.filename().string());
    const auto size = ftps::UploadSnapshot::sizeOf(localFile);
    FPLog::write("FTPS upload: dirURL=" + dirURL + " local=" + localName + " size=" + std::to_string(size));
    // What the server then lists for the file is asked in the same session, where a name allows it.
    const bool commandSafe = ftps::isCommandSafe(path);
    const std::string listedName = commandSafe ? name : std::string();
    const bool checked = commandSafe && target.kind != UploadTarget::Kind::anything;
    const auto straight = [&](std::vector<std::string> commands) {
        if (checked)
            requireTargetAdmits(path, target, fileAt(path));
        return listedAfterUpload(
            remotePath, listedName,
            transfer(localFile, size, dirURL + ftps::urlEncodePath(name), commands, listedName));
    };
    if (renameRefused_ || !commandSafe) {
        const auto listed = straight({});
        FPLog::write("FTPS upload ok: " + localName);
        return listed;
    }
    const std::string temporaryName = uploadTemporaryName(kFileTemporaryPrefix, uploadStamp());
    const auto temporaryPath = directory.empty() ? temporaryName : directory + "/" + temporaryName;
    RemoteListingEntry listed;
    try {
        if (checked) {
            // Without a rename, the SIZE and MDTM after the transfer answer for the target. A file
            // written while it was sent may have arrived as a mix of two versions: not put in place.
            const SentFileState sending(localFile);
            const auto sent = transfer(localFile, size, dirURL + temporaryName, {}, listedName);
            sending.requireUnchanged();
            requireTargetAdmits(path, target, fileFound(name, sent));
            listed = renameIntoPlace(temporaryPath, path, remotePath);
        } else {
            listed = listedAfterUpload(remotePath, listedName,
                                       transfer(localFile, size, dirURL + temporaryName,
                                                {"-Q", "-RNFR " + temporaryName, "-Q", "-RNTO " + name},
                                                listedName));
        }
    } catch (const RenameRefused&) {
        noteRenameRefused();
        try {
            listed = straight({"-Q", "*DELE " + temporaryPath});
        } catch (const Error&) {
            removeQuietly(temporaryPath);
            throw;
        }
    } catch (const Error&) {
        removeQuietly(temporaryPath);
        throw;
    }
    FPLog::write("FTPS upload ok: " + localName);
    return listed;
}

// One session renames the sent file over the target and asks what the server then lists for it.
// Commands sent before curl changes folders name paths from the login folder.
RemoteListingEntry FTPSViaCurlClient::renameIntoPlace(const std::string& temporaryPath,
                                                      const std::string& path,
                                                      const std::string& remotePath) {
    const auto arguments =
        joined(curlBaseArgs(), {"-v", "-I", "--max-time", "60", "-K", "-", "-Q", "RNFR " + temporaryPath,
                                "-Q", "RNTO " + path, "-Q", "*TYPE I", "-Q", "*SIZE " + path, "-Q",
                                "*MDTM " + path, directoryURL("")});
    const auto result = runner_.runText(curlRun(arguments));
    if (result.exitStatus == kCurlQuoteError)
        throw RenameRefused{};
    if (result.exitStatus != 0)
        throw uploadFailure(result.exitStatus, result.output);
    return listedAfterUpload(remotePath, path, result.output);
}

// What the server holds at `path` now (none when nothing), in a session of its own; SIZE is asked in
// binary mode, which some servers require.
std::optional<RemoteListingEntry> FTPSViaCurlClient::fileAt(const std::string& path) {
    const auto arguments =
        joined(curlBaseArgs(), {"-v", "-I", "--max-time", "30", "-K", "-", "-Q", "*TYPE I", "-Q",
                                "*SIZE " + path, "-Q", "*MDTM " + path, directoryURL("")});
    return fileFound(path, runner_.runText(curlRun(arguments)).output);
}

// Sends exactly `size` bytes, the size the upload started with; then, for a `listedName`, asks for its
// SIZE and MDTM in the file's folder (a refusal, "*", fails nothing). Returns curl's verbose output.
std::string FTPSViaCurlClient::transfer(const std::filesystem::path& localFile, std::int64_t size,
                                        const std::string& fileURL, const std::vector<std::string>& commands,
                                        const std::string& listedName) {
    const ftps::UploadSnapshot snapshot(localFile, size);
    auto arguments = joined(
        curlBaseArgs(), {"-v", "--globoff", "--speed-limit", std::to_string(limits().minimumRate),
                         "--speed-time", lowRateSeconds(), "--connect-timeout", "15", "--ftp-create-dirs"});
    arguments = joined(std::move(arguments), commands);
    if (!listedName.empty())
        arguments =
            joined(std::move(arguments), {"-Q", "-*SIZE " + listedName, "-Q", "-*MDTM " + listedName});
    arguments = joined(std::move(arguments), {"-T", snapshot.path(), "-K", "-", fileURL});
    const auto result = runner_.runText(curlRun(arguments));
    if (result.exitStatus == 0)
        return result.output;
    FPLog::write("FTPS upload curl verbose (exit " + std::to_string(result.exitStatus) +
                 "): " + escapedForLog(ftps::prefixOf(result.output, 2000)));
    if (result.exitStatus == kCurlQuoteError && !commands.empty() && commands.back().starts_with("-RNTO "))
        throw RenameRefused{};
    throw uploadFailure(result.exitStatus, result.output);
}

void FTPSViaCurlClient::noteRenameRefused() {
    if (renameRefused_)
        return;
    renameRefused_ = true;
    FPLog::write("FTPS: the server refused to rename an upload into place; this run uploads straight to "
                 "the final names");
}

// A leftover of a failed transfer; its removal may fail without harm (the name is hidden from listings).
void FTPSViaCurlClient::removeQuietly(const std::string& path) {
    const auto arguments = joined(curlBaseArgs(), {"-s", "--max-time", "15", "-K", "-", "-Q", "*DELE " + path,
                                                   directoryURL(splitDirectoryAndName(path).directory)});
    auto run = curlRun(arguments);
    run.cancellation = nullptr; // also, and above all, when the transfer was stopped for quitting
    runner_.runText(run);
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
    if (result.exitStatus == 0 && deleteReplyShowsSuccess(result.output))
        return;
    // FTP answers 550 alike for a missing file and a refused one; a file that is gone counts as deleted.
    const auto probe =
        joined(curlBaseArgs(), {"-s", "-I", "--max-time", "30", "-K", "-",
                                dirURL + ftps::urlEncodePath(splitDirectoryAndName(path).name)});
    if (runner_.runText(curlRun(probe)).exitStatus == 78) {
        FPLog::write("FTPS delete: already gone " + path);
        return;
    }
    if (result.exitStatus != 0) {
        if (!result.output.empty())
            FPLog::write("FTPS curl stderr: " + escapedForLog(result.output));
        throw remote_errors::ftpsCurlFailed("DELE failed (" + std::to_string(result.exitStatus) + ")");
    }
    throw remote_errors::ftpsDeleteFailed(escapedForLog(ftps::prefixOf(result.output, 200)));
}

void FTPSViaCurlClient::createDirectory(const std::string& remotePath) {
    requireConnected();
    std::string path = preparedPath(remotePath);
    if (path.empty())
        return;
    if (!path.ends_with('/'))
        path += '/';
    requireCommandSafe(path);
    const std::string known = path.substr(0, path.find_last_not_of('/') + 1);
    if (knownDirectories_.contains(known))
        return;
    const std::string dirURL = directoryURL(path);
    const EmptyTemporaryFile emptyFile;
    const auto create = joined(curlBaseArgs(), {"-s", "--max-time", "30", "--ftp-create-dirs", "-T",
                                                emptyFile.path().string(), "-K", "-", dirURL + ".keep"});
    const auto created = runner_.runText(curlRun(create));
    if (created.exitStatus != 0)
        throw remote_errors::ftpsCurlFailed("Create dir failed: " +
                                            escapedForLog(ftps::prefixOf(created.output, 200)));
    // The placeholder only made curl create the folders; its removal may fail without harm.
    const auto removePlaceholder =
        joined(curlBaseArgs(), {"-s", "--max-time", "15", "-K", "-", "-Q", "DELE " + path + ".keep", dirURL});
    runner_.runText(curlRun(removePlaceholder));
    for (auto slash = known.find('/'); slash != std::string::npos; slash = known.find('/', slash + 1))
        knownDirectories_.insert(known.substr(0, slash));
    knownDirectories_.insert(known);
}

std::optional<RemoteDiskSpace> FTPSViaCurlClient::diskSpace(const std::string&) {
    return std::nullopt;
}

} // namespace tarnwick
