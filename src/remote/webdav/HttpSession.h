#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    // Streamed as the body, with its size announced in advance.
    std::optional<std::filesystem::path> bodyFile;
    // A 2xx answer's body is streamed into this file (created or truncated once such an answer
    // arrives); any other answer leaves the file untouched and keeps a bounded prefix in `body`.
    std::optional<std::filesystem::path> responseFile;
    // The most bytes `responseFile` may receive: a longer answer fails the request (the file then
    // holds no more than this).
    std::optional<std::int64_t> responseFileLimit;
};

struct HttpResponse {
    // 0 when the answer was not HTTP.
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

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

    // Throws Error (domain "libcurl") when no answer arrives (no connection, TLS failure, stall) and
    // a POSIX Error when a local file cannot be read or written.
    HttpResponse perform(const HttpRequest& request);

    // A transfer that moves fewer than `bytesPerSecond` over a whole `window` fails (libcurl's low
    // speed limit); until set, only a stall of `stallLimit` does.
    void setMinimumRate(std::int64_t bytesPerSecond, std::chrono::seconds window) noexcept {
        minimumRate_ = bytesPerSecond;
        stallLimit_ = window;
    }

private:
    std::chrono::seconds stallLimit_;
    std::int64_t minimumRate_ = 1;
    void* handle_; // CURL*, kept opaque so callers need no libcurl header
};

} // namespace tarnwick::webdav
