/*
 * Maps the WebDAV client's errors to the shared RemoteFailure values. Errors of the "WebDAV"
 * domain are judged by their code as an HTTP status, "libcurl" errors by their curl code, and any
 * other domain is other.
 */
#include "remote/webdav/WebDAVErrors.h"

#include <curl/curl.h>

namespace tarnwick::webdav {

namespace {

// Codes without a case here fall to other, such as -1 from requestFailedWithoutAnswer and 2 to 5
// (invalid URL, invalid XML, answers too large); 403 from rootForbidden becomes permissionDenied.
RemoteFailure failureOfStatus(std::int64_t status) noexcept {
    switch (status) {
    case 1: // not an HTTP answer
        return RemoteFailure::notConnected;
    case 401:
    case 403:
        return RemoteFailure::permissionDenied;
    case 404:
    case 410:
        return RemoteFailure::notFound;
    case 507: // Insufficient Storage
        return RemoteFailure::serverStorageFull;
    case 408:
    case 504:
        return RemoteFailure::timedOut;
    default:
        return RemoteFailure::other;
    }
}

// Failing to resolve, connect, finish the TLS handshake, send or receive, or getting no answer at
// all, counts as not connected; only a timeout becomes timedOut.
RemoteFailure failureOfCurlCode(std::int64_t code) noexcept {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return RemoteFailure::notConnected;
    case CURLE_OPERATION_TIMEDOUT:
        return RemoteFailure::timedOut;
    default:
        return RemoteFailure::other;
    }
}

} // namespace

RemoteFailure failureOf(const Error& error) noexcept {
    if (error.domain() == kWebDAVErrorDomain)
        return failureOfStatus(error.code());
    if (error.domain() == "libcurl")
        return failureOfCurlCode(error.code());
    return RemoteFailure::other;
}

} // namespace tarnwick::webdav
