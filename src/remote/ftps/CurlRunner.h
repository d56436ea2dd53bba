#pragma once

#include "platform/CancellationToken.h"
#include "platform/ChildProcess.h"
#include "platform/Error.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::ftps {

// Starts a child process and waits for it; a seam so tests can watch or refuse launches.
using ProcessLauncher = std::function<ChildProcessResult(const ChildProcessRequest&)>;

// One curl run: the arguments after the program name, which start with "-q" (no .curlrc) and hold
// "-K -", and the "user:password" that reaches curl through its standard input instead.
// A run may also hold further operations in curl's config language ("next" between them is added),
// each read after the credentials again, since every operation of a curl run has its own options.
struct CurlRun {
    std::vector<std::string> arguments;
    std::string credentials;
    std::vector<std::string> operations;
    // Called with each piece of curl's output as it arrives (standard error included where merged).
    std::function<void(std::string_view)> onOutput = {};
    // No file curl writes may grow past this many bytes (a write beyond fails); none: no limit.
    std::optional<std::uint64_t> fileSizeLimit = std::nullopt;
    // Once cancelled, curl is killed and the run throws CancellationToken::operationCancelled();
    // none: the run goes to its end (a clean-up that must happen while quitting).
    const CancellationToken* cancellation = nullptr;
};

struct CurlTextResult {
    // Standard output and standard error merged, PASS lines masked.
    std::string output;
    int exitStatus = 0;
};

// The error of a download run that ended with curl's exit status `status`; a time-out says how long
// the server had sent nothing (`stalledSeconds`).
Error downloadFailure(int status, std::int64_t stalledSeconds);

// Runs /usr/bin/curl, or the same command through /bin/bash when curl cannot be started directly.
class CurlRunner {
public:
    explicit CurlRunner(ProcessLauncher launcher);

    // Throws the start error only when neither curl nor bash can be started, and the cancellation's.
    CurlTextResult runText(const CurlRun& run) const;

    // For a run that writes `localFile` itself (curl -o). Throws the FTPS error of a failed run; a
    // time-out reports the run's time, at most `stallWindowSeconds` (the window curl watches).
    void runDownload(const CurlRun& run, const std::filesystem::path& localFile,
                     std::int64_t stallWindowSeconds) const;

private:
    ChildProcessRequest directRequest(const CurlRun& run, bool mergeOutput) const;
    ChildProcessRequest bashRequest(const CurlRun& run, bool mergeOutput) const;
    ChildProcessResult launchDownload(const CurlRun& run, bool& viaBash) const;
    // The launch, then the cancellation's error when the run was killed for it.
    ChildProcessResult launch(const CurlRun& run, const ChildProcessRequest& request) const;

    ProcessLauncher launcher_;
};

} // namespace tarnwick::ftps
