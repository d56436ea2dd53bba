/*
 * Finds a protocol-neutral RemoteFailure by walking an error's chain of causes and asking each
 * link's protocol mapping. Domain "Remote" carries the failure as its code; the SFTP, SSH and
 * libssh2 domains, FTPS, and the WebDAV and libcurl domains each go to their protocol's failureOf.
 */
#include "remote/RemoteErrors.h"

#include "remote/ftps/FTPSErrors.h"
#include "remote/sftp/SftpErrors.h"
#include "remote/webdav/WebDAVErrors.h"

namespace tarnwick {

namespace {

// The error itself and up to nine causes: deeper chains are loops or noise.
constexpr int kChainDepth = 10;

RemoteFailure failureOfLink(const Error& error) noexcept {
    const std::string& domain = error.domain();
    // Codes 1 through timedOut's value map directly; code 0 or anything larger falls through to
    // the checks below and ends as other.
    if (domain == "Remote" && error.code() > 0 &&
        error.code() <= static_cast<std::int64_t>(RemoteFailure::timedOut))
        return static_cast<RemoteFailure>(error.code());
    if (domain == "SFTP" || domain == "SSH" || domain == sftp_errors::kLibssh2Domain)
        return sftp_errors::failureOf(error);
    if (domain == "FTPS")
        return ftps::failureOf(error);
    if (domain == webdav::kWebDAVErrorDomain || domain == "libcurl")
        return webdav::failureOf(error);
    return RemoteFailure::other;
}

} // namespace

RemoteFailure remoteFailureOf(const Error& error) noexcept {
    int depth = 0;
    for (const Error* link = &error; link != nullptr && depth < kChainDepth;
         link = link->underlying(), ++depth) {
        // A link mapped to other does not end the walk, since a deeper cause may still be
        // recognised.
        if (const RemoteFailure failure = failureOfLink(*link); failure != RemoteFailure::other)
            return failure;
    }
    return RemoteFailure::other;
}

} // namespace tarnwick
