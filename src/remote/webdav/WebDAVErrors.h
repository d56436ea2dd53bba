#pragma once

#include "platform/Error.h"
#include "remote/RemoteErrors.h"

#include <cstdint>
#include <string>

namespace tarnwick::webdav {

// The WebDAV client's error values; their messages are shown to the user.

inline constexpr const char* kWebDAVErrorDomain = "WebDAV";

inline bool isSuccess(long status) noexcept {
    return status >= 200 && status <= 299;
}

inline Error notHTTPResponse() {
    return Error(kWebDAVErrorDomain, 1, "Not HTTP response");
}

inline Error invalidURL() {
    return Error(kWebDAVErrorDomain, 2, "Invalid URL");
}

inline Error invalidPropfindXML() {
    return Error(kWebDAVErrorDomain, 3, "Invalid PROPFIND XML");
}

// An answer the client would keep in memory grew past its limit.
inline Error answerTooLarge() {
    return Error(kWebDAVErrorDomain, 4, "Server answer too large");
}

// One folder's listing holds more entries or bytes than a real folder would.
inline Error listingTooLarge(const std::string& what) {
    return Error(kWebDAVErrorDomain, 5, "Folder listing too large (" + what + ")");
}

inline Error rootForbidden() {
    return Error(kWebDAVErrorDomain, 403,
                 "No permission for this path (403). Check path spelling, e.g. Photos vs photos, and account "
                 "permissions.");
}

// "<operation> failed: <status>", with -1 as the status when the answer was not HTTP.
inline Error requestFailed(const std::string& operation, std::int64_t status) {
    return Error(kWebDAVErrorDomain, status, operation + " failed: " + std::to_string(status));
}

// "<operation> failed" for an answer that was not HTTP.
inline Error requestFailedWithoutAnswer(const std::string& operation) {
    return Error(kWebDAVErrorDomain, -1, operation + " failed");
}

inline Error mkcolNotAllowed(std::int64_t status, const std::string& path) {
    return Error(kWebDAVErrorDomain, status,
                 "MKCOL not allowed: " + std::to_string(status) + " (path " + path + ")");
}

// The meaning of an error of the WebDAV client (domains "WebDAV" and "libcurl"): the one place where
// HTTP statuses and libcurl codes become the shared failures.
RemoteFailure failureOf(const Error& error) noexcept;

} // namespace tarnwick::webdav
