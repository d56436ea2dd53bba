/*
 * Launches curl for FTPS work through an injected launcher, retrying through bash when the direct
 * start throws anything but cancellation. baseRequest builds the shared part and feeds credentials
 * and extra config operations through standard input. directRequest and bashRequest add the
 * command line. launch checks the cancellation token before and after each start. runText returns
 * the masked merged output. runDownload turns a nonzero exit into an FTPS error and logs it.
 */
#include "remote/ftps/CurlRunner.h"

#include "config/FPLog.h"
#include "platform/Error.h"
#include "platform/LogText.h"
#include "platform/TextTrim.h"
#include "remote/RemoteErrors.h"
#include "remote/ftps/CurlText.h"

#include <algorithm>
#include <chrono>

namespace tarnwick::ftps {
namespace {

constexpr const char* kCurlPath = "/usr/bin/curl";
constexpr const char* kBashPath = "/bin/bash";

ChildProcessRequest baseRequest(const CurlRun& run, bool mergeOutput) {
    ChildProcessRequest request;
    request.environment = curlProcessEnvironment(currentEnvironment());
    // The credentials lead the input; each later operation follows "next" and the credentials
    // again. With two operations: credentials, operation 0, "next", credentials, operation 1.
    request.standardInput = curlCredentialsConfig(run.credentials);
    for (std::size_t index = 0; index < run.operations.size(); ++index)
        request.standardInput += (index ? "next\n" + curlCredentialsConfig(run.credentials) : std::string()) +
                                 run.operations[index];
    request.mergeStandardError = mergeOutput;
    request.onStandardOutput = run.onOutput;
    request.fileSizeLimit = run.fileSizeLimit;
    if (run.cancellation)
        request.cancel = &run.cancellation->flag();
    // An upload reads its data from a pipe this process feeds: if curl outlived a killed run it would
    // take the cut-off feed for the whole file and rename it into place.
    request.endsWithThisProcess = true;
    return request;
}

std::uintmax_t fileSizeOrZero(const std::filesystem::path& file) {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(file, ignored);
    // A missing or unreadable file is logged as zero bytes instead of throwing.
    return ignored ? 0 : size;
}

void logDownloadStandardError(const std::string& standardError) {
    // Passwords are masked before trimming and escaping; an empty result writes no log line.
    const std::string text = trimmed(maskPasswordLines(standardError));
    if (!text.empty())
        FPLog::write("FTPS curl download stderr: " + escapedForLog(text));
}

} // namespace

Error downloadFailure(int status, std::int64_t stalledSeconds) {
    // Exit status 28 is curl's operation time-out; only this status reports the stall seconds.
    if (status == 28) {
        const auto seconds = std::to_string(stalledSeconds);
        FPLog::write("FTPS curl timeout (28): server did not send file data within " + seconds +
                     "s; check firewall/passive mode or try smaller file");
        return remote_errors::ftpsCurlFailed("Timeout: server did not send data within " + seconds + "s");
    }
    return remote_errors::ftpsCurlFailed("curl exit " + std::to_string(status));
}

CurlRunner::CurlRunner(ProcessLauncher launcher) : launcher_(std::move(launcher)) {}

ChildProcessRequest CurlRunner::directRequest(const CurlRun& run, bool mergeOutput) const {
    auto request = baseRequest(run, mergeOutput);
    request.arguments = {kCurlPath};
    request.arguments.insert(request.arguments.end(), run.arguments.begin(), run.arguments.end());
    // Only the direct run sets a working directory, the system temporary directory.
    request.workingDirectory = std::filesystem::temp_directory_path();
    return request;
}

ChildProcessRequest CurlRunner::bashRequest(const CurlRun& run, bool mergeOutput) const {
    auto request = baseRequest(run, mergeOutput);
    // The arguments are shell-quoted into one "exec" line for a login shell, which then replaces
    // itself with curl.
    request.arguments = {kBashPath, "-l", "-c", bashCurlCommandLine(run.arguments)};
    return request;
}

ChildProcessResult CurlRunner::launch(const CurlRun& run, const ChildProcessRequest& request) const {
    // A sync already cancelled never starts curl.
    if (run.cancellation)
        run.cancellation->throwIfCancelled();
    auto result = launcher_(request);
    // A run killed for cancellation throws only when this run has a token; otherwise its result is
    // returned as is.
    if (result.cancelled && run.cancellation) {
        FPLog::write("FTPS curl stopped: the sync is being stopped");
        throw CancellationToken::operationCancelled();
    }
    return result;
}

CurlTextResult CurlRunner::runText(const CurlRun& run) const {
    ChildProcessResult result;
    try {
        result = launch(run, directRequest(run, true));
    } catch (const Error& error) {
        // Cancellation skips the bash retry; an error from the bash start itself propagates to the
        // caller.
        if (CancellationToken::isCancellation(error))
            throw;
        FPLog::write("FTPS curl: direct Process failed (" + error.message() + "), trying bash+curl");
        result = launch(run, bashRequest(run, true));
    }
    return {maskPasswordLines(result.standardOutput), result.exitStatus};
}

ChildProcessResult CurlRunner::launchDownload(const CurlRun& run, bool& viaBash) const {
    try {
        // Set before each attempt, so after a return it tells which form actually ran.
        viaBash = false;
        return launch(run, directRequest(run, false));
    } catch (const Error& error) {
        if (CancellationToken::isCancellation(error))
            throw;
        viaBash = true;
        return launch(run, bashRequest(run, false));
    }
}

void CurlRunner::runDownload(const CurlRun& run, const std::filesystem::path& localFile,
                             std::int64_t stallWindowSeconds) const {
    bool viaBash = false;
    const auto started = std::chrono::steady_clock::now();
    const auto result = launchDownload(run, viaBash);
    // Whole seconds from launch to exit. For a time-out the reported stall is capped at the
    // window: a 95-second run with a 60-second window reports 60.
    const auto took =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    if (result.exitStatus == 0) {
        if (!viaBash)
            FPLog::write("FTPS curl download process ok bytes=" + std::to_string(fileSizeOrZero(localFile)));
        return;
    }
    // A failure through bash gets a generic error with its exit status; status 28 is not singled
    // out on this path.
    if (viaBash) {
        logDownloadStandardError(result.standardError);
        throw remote_errors::ftpsCurlFailed("curl download failed (" + std::to_string(result.exitStatus) +
                                            ")");
    }
    FPLog::write("FTPS curl download exit status=" + std::to_string(result.exitStatus));
    logDownloadStandardError(result.standardError);
    throw downloadFailure(result.exitStatus, std::min<std::int64_t>(took, stallWindowSeconds));
}

} // namespace tarnwick::ftps
