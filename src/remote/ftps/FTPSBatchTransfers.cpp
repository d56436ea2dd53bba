#include "config/FPLog.h"
#include "platform/LogText.h"
#include "remote/RemoteErrors.h"
#include "remote/SentFileState.h"
#include "remote/UploadTemporaryNames.h"
#include "remote/ftps/BoundedDownloadPipes.h"
#include "remote/ftps/CurlText.h"
#include "remote/ftps/FTPSFileSteps.h"
#include "remote/ftps/FTPSOperationBatch.h"
#include "remote/ftps/FTPSViaCurlClient.h"
#include "remote/ftps/UploadSnapshot.h"

#include <memory>
#include <optional>

namespace tarnwick {
namespace {

using namespace ftps::steps;

// curl's exit status when the TLS handshake fails.
constexpr int kCurlTLSHandshakeError = 35;
// curl's exit status when a file is larger than --max-filesize allows.
constexpr int kCurlFileSizeExceeded = 63;
// Below this time between an operation's start and its transfer on an open connection (a passive-mode
// command, a data connection and its TLS handshake), the server is taken to be near.
constexpr double kNearServerSecondsBeforeTransfer = 0.02;
// Batched downloads below this listed size do without the server's SIZE answer.
constexpr std::int64_t kSmallDownloadBytes = 1 << 20;

// One upload of a batch, between building its operation and reading its answer.
struct BatchedUpload {
    std::size_t index;
    std::string path;
    std::string name;
    std::string temporaryPath;
    std::int64_t size;
    // The target is to be a certain file or none: asked for after the transfer, renamed over afterwards
    // unless the local file was written while it was sent.
    bool checked;
    SentFileState sending;
    // Feeds curl exactly the size read when the batch started; lives until the run has ended.
    std::unique_ptr<ftps::UploadSnapshot> snapshot;
};

} // namespace

std::string FTPSViaCurlClient::operationBase() const {
    std::string text;
    for (const auto& flag : curlBaseArgs())
        text += flag + "\n";
    return text;
}

ftps::CurlRun FTPSViaCurlClient::batchRun() const {
    return curlRun({"-v", "--fail-early", "-K", "-"});
}

std::vector<ftps::OperationAnswer>
FTPSViaCurlClient::runTransferBatches(const std::vector<std::string>& operations) {
    auto answers = ftps::runOperationBatches(runner_, batchRun(), operations);
    std::optional<double> quickest;
    for (const auto& answer : answers)
        if (answer.exitStatus == 0 && answer.secondsBeforeTransfer)
            quickest =
                std::min(quickest.value_or(*answer.secondsBeforeTransfer), *answer.secondsBeforeTransfer);
    if (quickest && (*quickest < kNearServerSecondsBeforeTransfer) != serverIsNear_) {
        serverIsNear_ = !serverIsNear_;
        FPLog::write(std::string("FTPS: the server answers ") +
                     (serverIsNear_ ? "at once" : "over a distance") + " (" + std::to_string(*quickest) +
                     " s before a transfer)");
    }
    return answers;
}

// curl 7.88 opens a transfer's data connection only after its one-second idle wait when the answer to
// the passive-mode command is there the moment curl first looks, which a server on this computer
// manages. A command sent first takes that place, at the price of one round trip: cheap only where
// the server is near.
std::string FTPSViaCurlClient::transferPreamble() const {
    return serverIsNear_ ? ftps::configLine("--quote", "*NOOP") : std::string();
}

std::vector<RemoteFileResult>
FTPSViaCurlClient::uploadFiles(const std::vector<RemoteUploadRequest>& requests) {
    if (requests.size() <= 1)
        return SyncRemoteClient::uploadFiles(requests);
    requireConnected();
    std::vector<RemoteFileResult> results(requests.size());
    std::vector<BatchedUpload> batch;
    std::vector<std::string> operations;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        const auto& request = requests[index];
        try {
            const std::string path = preparedPath(request.remotePath);
            // Without the temporary name and its rename, or where the server refused the batch's
            // TLS version, the upload is the single-file one.
            if (renameRefused_ || tls12Refused_ || !ftps::isCommandSafe(path)) {
                results[index].listed =
                    uploadIfUnchanged(request.localFile, request.remotePath, request.target);
                continue;
            }
            const auto [directory, name] = splitDirectoryAndName(path);
            const std::string temporaryName = uploadTemporaryName(kFileTemporaryPrefix, uploadStamp());
            SentFileState sending(request.localFile);
            const auto size = ftps::UploadSnapshot::sizeOf(request.localFile);
            auto snapshot = std::make_unique<ftps::UploadSnapshot>(request.localFile, size,
                                                                   ftps::UploadSnapshot::Pipe::standard);
            FPLog::write("FTPS upload: dirURL=" + directoryURL(directory) +
                         " local=" + escapedForLog(request.localFile.filename().string()) +
                         " size=" + std::to_string(size));
            // Without a rename, SIZE and MDTM after the transfer answer for the target as it is now.
            const bool checked = request.target.kind != UploadTarget::Kind::anything;
            const auto rename = checked ? std::string()
                                        : ftps::configLine("--quote", "-RNFR " + temporaryName) +
                                              ftps::configLine("--quote", "-RNTO " + name);
            // Under TLS 1.3 curl keeps no fresh session ticket from a data connection it only writes
            // to, so the next upload's data connection cannot resume the session, which servers that
            // require it (ProFTPD's default) refuse; TLS 1.2 session IDs resume any number of times.
            operations.push_back(operationBase() + transferPreamble() + "--globoff\n--ftp-create-dirs\n" +
                                 ftps::configLine("--tls-max", "1.2") +
                                 ftps::configLine("--speed-limit", std::to_string(limits().minimumRate)) +
                                 ftps::configLine("--speed-time", lowRateSeconds()) +
                                 ftps::configLine("--connect-timeout", "15") + rename +
                                 ftps::configLine("--quote", "-*SIZE " + name) +
                                 ftps::configLine("--quote", "-*MDTM " + name) +
                                 ftps::configLine("--upload-file", snapshot->path()) +
                                 ftps::configLine("--url", directoryURL(directory) + temporaryName));
            batch.push_back({index, path, name,
                             directory.empty() ? temporaryName : directory + "/" + temporaryName, size,
                             checked, std::move(sending), std::move(snapshot)});
        } catch (...) {
            results[index].failure = std::current_exception();
        }
    }
    if (operations.empty())
        return results;
    auto answers = runTransferBatches(operations);
    std::vector<const BatchedUpload*> toReplace;
    for (std::size_t slot = 0; slot < batch.size(); ++slot) {
        auto& upload = batch[slot];
        upload.snapshot.reset();
        const auto& answer = answers[slot];
        const auto& request = requests[upload.index];
        try {
            if (answer.exitStatus == 0 && upload.checked) {
                try {
                    upload.sending.requireUnchanged();
                    requireTargetAdmits(upload.path, request.target, fileFound(upload.name, answer.output));
                } catch (const Error&) {
                    removeQuietly(upload.temporaryPath);
                    throw;
                }
                toReplace.push_back(&upload);
                continue;
            }
            if (answer.exitStatus == 0) {
                FPLog::write("FTPS upload ok: " + escapedForLog(request.localFile.filename().string()));
                results[upload.index].listed =
                    listedAfterUpload(request.remotePath, upload.name, answer.output);
                continue;
            }
            FPLog::write("FTPS upload curl verbose (exit " + std::to_string(answer.exitStatus) +
                         "): " + escapedForLog(ftps::prefixOf(answer.output, 2000)));
            if (answer.exitStatus == kCurlTLSHandshakeError) {
                // Nothing was sent: this and later uploads go one run each, as single files do.
                tls12Refused_ = true;
                FPLog::write(
                    "FTPS: the server refused TLS 1.2; uploads go one by one for the rest of this run");
                results[upload.index].listed =
                    uploadIfUnchanged(request.localFile, request.remotePath, request.target);
                continue;
            }
            if (answer.exitStatus != kCurlQuoteError) {
                removeQuietly(upload.temporaryPath);
                throw uploadFailure(answer.exitStatus, answer.output);
            }
            // The rename was refused: as for a single file, the file goes straight to its name.
            noteRenameRefused();
            const auto output = transfer(request.localFile, upload.size,
                                         directoryURL(splitDirectoryAndName(upload.path).directory) +
                                             ftps::urlEncodePath(upload.name),
                                         {"-Q", "*DELE " + upload.temporaryPath}, upload.name);
            FPLog::write("FTPS upload ok: " + escapedForLog(request.localFile.filename().string()));
            results[upload.index].listed = listedAfterUpload(request.remotePath, upload.name, output);
        } catch (...) {
            results[upload.index].failure = std::current_exception();
        }
    }
    if (toReplace.empty())
        return results;
    // The targets still as expected are replaced in one session; a file whose rename fails goes again
    // alone, which tells what happened as for a single file.
    std::vector<std::pair<std::string, std::string>> moves;
    for (const auto* upload : toReplace)
        moves.emplace_back(upload->temporaryPath, upload->path);
    const auto output = renameAllIntoPlace(moves);
    const auto codes = ftps::replyCodes(output, "RNTO ");
    for (const auto* upload : toReplace) {
        const auto& request = requests[upload->index];
        auto& result = results[upload->index];
        try {
            if (const auto code = codes.find(upload->path); code != codes.end() && code->second / 100 == 2) {
                FPLog::write("FTPS upload ok: " + escapedForLog(request.localFile.filename().string()));
                result.listed = listedAfterUpload(request.remotePath, upload->path, output);
                continue;
            }
            removeQuietly(upload->temporaryPath);
            result.listed = uploadIfUnchanged(request.localFile, request.remotePath, request.target);
        } catch (...) {
            result.failure = std::current_exception();
        }
    }
    return results;
}

// Commands sent before curl changes folders name paths from the login folder; "*" lets one refusal
// stop nothing, and each RNTO's reply tells its file's outcome.
std::string
FTPSViaCurlClient::renameAllIntoPlace(const std::vector<std::pair<std::string, std::string>>& moves) {
    std::string operation = operationBase() + "--head\n" + ftps::configLine("--max-time", "120") +
                            ftps::configLine("--quote", "*TYPE I");
    for (const auto& [from, to] : moves)
        operation += ftps::configLine("--quote", "*RNFR " + from) +
                     ftps::configLine("--quote", "*RNTO " + to) + ftps::configLine("--quote", "*SIZE " + to) +
                     ftps::configLine("--quote", "*MDTM " + to);
    return ftps::runOperationBatches(runner_, batchRun(),
                                     {operation + ftps::configLine("--url", directoryURL(""))})
        .front()
        .output;
}

std::vector<RemoteFileResult>
FTPSViaCurlClient::downloadFiles(const std::vector<RemoteDownloadRequest>& requests) {
    if (requests.size() <= 1)
        return SyncRemoteClient::downloadFiles(requests);
    requireConnected();
    std::vector<RemoteFileResult> results(requests.size());
    std::vector<std::size_t> batch;
    std::vector<std::string> operations;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        const auto& request = requests[index];
        try {
            const std::string path = preparedPath(request.remotePath);
            const std::string url =
                baseURL_ + (baseURL_.ends_with('/') ? "" : "/") + ftps::urlEncodePath(path);
            FPLog::write("FTPS download path=\"" + escapedForLog(path) + "\" url=" + url);
            truncateLocalFile(request.localFile);
            std::string operation = transferPreamble();
            for (const auto& flag : curlDownloadArgs())
                operation += flag + "\n";
            // A slow drip, not the total time, ends a download. No range here: curl ends every ranged
            // FTP download with ABOR and a closed connection, so each file would log in again. A file
            // found larger than listed below is not used. For a large one, the server's SIZE answer
            // turns it away before its first byte; a small one skips that question, which costs a
            // round trip (and vsftpd holds its answer while a data connection waits).
            operation += ftps::configLine("--speed-limit", std::to_string(limits().minimumRate)) +
                         ftps::configLine("--speed-time", lowRateSeconds()) +
                         ftps::configLine("--connect-timeout", "15");
            if (request.expectedSize && *request.expectedSize < kSmallDownloadBytes)
                operation += "--ignore-content-length\n";
            else if (request.expectedSize)
                operation += ftps::configLine("--max-filesize", std::to_string(*request.expectedSize));
            operations.push_back(operation + ftps::configLine("--url", url));
            batch.push_back(index);
        } catch (...) {
            results[index].failure = std::current_exception();
        }
    }
    if (operations.empty())
        return results;
    // Each file reaches its local file through a pipe that stops it one byte past its listed size.
    std::vector<ftps::BoundedDownloadPipes::File> files;
    for (const auto index : batch)
        files.push_back({requests[index].localFile, requests[index].expectedSize});
    std::optional<ftps::BoundedDownloadPipes> pipes;
    try {
        pipes.emplace(std::move(files));
    } catch (...) {
        for (const auto index : batch)
            results[index].failure = std::current_exception();
        return results;
    }
    for (std::size_t slot = 0; slot < batch.size(); ++slot)
        operations[slot] += ftps::configLine("--output", pipes->pipe(slot).string());
    const auto answers = runTransferBatches(operations);
    pipes->finish();
    for (std::size_t slot = 0; slot < batch.size(); ++slot) {
        const auto& request = requests[batch[slot]];
        const auto path = escapedForLog(preparedPath(request.remotePath));
        try {
            if ((answers[slot].exitStatus == kCurlFileSizeExceeded || pipes->wentPastListedSize(slot)) &&
                request.expectedSize)
                throw remote_errors::downloadLargerThanListed(*request.expectedSize);
            if (answers[slot].exitStatus != 0) {
                FPLog::write("FTPS curl download exit status=" + std::to_string(answers[slot].exitStatus));
                throw ftps::downloadFailure(answers[slot].exitStatus, std::stoll(lowRateSeconds()));
            }
            const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(request.localFile));
            if (request.expectedSize && bytes > *request.expectedSize)
                throw remote_errors::downloadLargerThanListed(*request.expectedSize);
            FPLog::write("FTPS download ok path=\"" + path + "\" bytes=" + std::to_string(bytes));
        } catch (const Error& error) {
            FPLog::write("FTPS download failed path=\"" + path + "\": " + error.message());
            results[batch[slot]].failure = std::current_exception();
        } catch (...) {
            results[batch[slot]].failure = std::current_exception();
        }
    }
    return results;
}

std::vector<RemoteFileResult> FTPSViaCurlClient::deleteFiles(const std::vector<std::string>& remotePaths) {
    if (remotePaths.size() <= 1)
        return SyncRemoteClient::deleteFiles(remotePaths);
    requireConnected();
    std::vector<RemoteFileResult> results(remotePaths.size());
    // One login sends every DELE ("*": a refusal stops nothing); curl sends them before it changes
    // into the URL's folder, so each names the whole path from the login folder.
    std::string operation = operationBase() + "--head\n" + ftps::configLine("--max-time", "120");
    std::vector<std::string> paths;
    for (const auto& remotePath : remotePaths) {
        paths.push_back(preparedPath(remotePath));
        if (ftps::isCommandSafe(paths.back()))
            operation += ftps::configLine("--quote", "*DELE " + paths.back());
    }
    FPLog::write("FTPS delete: " + std::to_string(remotePaths.size()) + " files in one run");
    const auto answers = ftps::runOperationBatches(runner_, batchRun(),
                                                   {operation + ftps::configLine("--url", directoryURL(""))});
    const auto codes = ftps::replyCodes(answers.front().output, "DELE ");
    for (std::size_t index = 0; index < remotePaths.size(); ++index) {
        try {
            const auto code = codes.find(paths[index]);
            if (ftps::isCommandSafe(paths[index]) && code != codes.end() && code->second >= 200 &&
                code->second < 300) {
                FPLog::write("FTPS delete: DELE " + paths[index]);
                continue;
            }
            // Missing, refused or unanswered: the single-file deletion tells which, as it always has.
            deleteFile(remotePaths[index]);
        } catch (...) {
            results[index].failure = std::current_exception();
        }
    }
    return results;
}

void FTPSViaCurlClient::deleteFileIfUnchanged(const std::string& remotePath, const UploadTarget& seen) {
    const auto results = deleteFilesIfUnchanged({{remotePath, seen}});
    if (!results.empty() && results.front().failure)
        std::rethrow_exception(results.front().failure);
}

// FTP deletes unconditionally: SIZE and MDTM of every file, asked in one run right before, leave alone
// each that is no longer what the listing showed; the others then go in one batch. Only the moment
// between the two runs is left for another computer's write to be lost.
std::vector<RemoteFileResult>
FTPSViaCurlClient::deleteFilesIfUnchanged(const std::vector<RemoteDeleteRequest>& requests) {
    requireConnected();
    std::vector<RemoteFileResult> results(requests.size());
    std::string operation = operationBase() + "--head\n" + ftps::configLine("--max-time", "120") +
                            ftps::configLine("--quote", "*TYPE I");
    std::vector<std::string> paths;
    for (const auto& request : requests) {
        paths.push_back(preparedPath(request.remotePath));
        if (request.seen.kind == UploadTarget::Kind::file && ftps::isCommandSafe(paths.back()))
            operation += ftps::configLine("--quote", "*SIZE " + paths.back()) +
                         ftps::configLine("--quote", "*MDTM " + paths.back());
    }
    const auto answers = ftps::runOperationBatches(runner_, batchRun(),
                                                   {operation + ftps::configLine("--url", directoryURL(""))});
    std::vector<std::string> unchanged;
    std::vector<std::size_t> positions;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        if (requests[index].seen.kind == UploadTarget::Kind::file &&
            !requests[index].seen.admits(fileFound(paths[index], answers.front().output))) {
            FPLog::write("FTPS deletion stopped: \"" + escapedForLog(paths[index]) +
                         "\" changed on the server since the listing");
            results[index].failure = std::make_exception_ptr(remote_errors::changedOnServerBeforeDeletion());
            continue;
        }
        unchanged.push_back(requests[index].remotePath);
        positions.push_back(index);
    }
    const auto deleted = deleteFiles(unchanged);
    for (std::size_t at = 0; at < positions.size() && at < deleted.size(); ++at)
        results[positions[at]] = deleted[at];
    return results;
}

} // namespace tarnwick
