#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {
class CancellationToken;
}

namespace tarnwick::webdav {

struct HttpRequest {
    HttpRequest(std::string requestMethod, std::string requestURL)
        : method(std::move(requestMethod)), url(std::move(requestURL)) {}

    std::string method;
    std::string url;
    // "Name: value" lines.
    std::vector<std::string> headers;
    // Sent as the body when not empty and no `bodyFile` is named.
    std::string body;
    // Streamed as the body, with its size announced in advance: exactly the bytes the file held when
    // the request started, however it grows meanwhile.
    std::optional<std::filesystem::path> bodyFile;
    // A 2xx answer's body is streamed into this file (created or truncated once such an answer
    // arrives); any other answer leaves the file untouched and keeps a bounded prefix in `body`.
    std::optional<std::filesystem::path> responseFile;
    // The most bytes `responseFile` may receive: a longer answer fails the request (the file then
    // holds no more than this).
    std::optional<std::int64_t> responseFileLimit;
    // A 2xx answer's body is handed over in pieces as it arrives; the sink may throw Error to end the
    // transfer with that error. `body` keeps a bounded prefix.
    std::function<void(std::string_view)> responseSink;
};

struct HttpResponse {
    // 0 when the answer was not HTTP.
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // The whole body of a 2xx answer kept in memory (at most kMaxInMemoryBody bytes); a prefix of any
    // other answer and of one streamed to a file or a sink.
    std::string body;
};

// A 2xx answer kept in memory that grows past this fails the request: no answer the client keeps
// whole (quota, MKCOL, DELETE, MOVE) is anywhere near it, so a larger one is a hostile server.
inline constexpr std::size_t kMaxInMemoryBody = 1024 * 1024;

// One libcurl easy handle, reused for every request so connections stay open. A CA bundle named by
// SSL_CERT_FILE replaces the system's; certificates are always verified. A request fails only after
// `stallLimit` without progress (connecting included), however long a large transfer takes as a whole.
// One thread at a time.
class HttpSession {
public:
    explicit HttpSession(std::chrono::seconds stallLimit = std::chrono::seconds(60));
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Throws Error (domain "libcurl") when no answer arrives (no connection, TLS failure, stall), a
    // POSIX Error when a local file cannot be read or written, the sink's Error, and
    // Error("WebDAV", 4) for an in-memory answer over kMaxInMemoryBody. A request body is resent
    // from its start when libcurl has to repeat the request on a new connection.
    HttpResponse perform(const HttpRequest& request);

    // A transfer that moves fewer than `bytesPerSecond` over a whole `window` fails (libcurl's low
    // speed limit); until set, only a stall of `stallLimit` does.
    void setMinimumRate(std::int64_t bytesPerSecond, std::chrono::seconds window) noexcept {
        minimumRate_ = bytesPerSecond;
        stallLimit_ = window;
    }

    // Once `token` is cancelled, the request in flight ends within a second and later ones at once,
    // with CancellationToken::operationCancelled(). None: requests go to their end.
    void setCancellation(const CancellationToken* token) noexcept { cancellation_ = token; }

private:
    const CancellationToken* cancellation_ = nullptr;
    std::chrono::seconds stallLimit_;
    std::int64_t minimumRate_ = 1;
    void* handle_; // CURL*, kept opaque so callers need no libcurl header
};

} // namespace tarnwick::webdav
