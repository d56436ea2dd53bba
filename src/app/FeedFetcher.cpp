/*
 * Downloads a feed body with one libcurl easy handle per call. A write callback collects the bytes
 * into the response and caps their size, and any transfer failure is turned into an Error carrying
 * libcurl's own text.
 */
#include "app/FeedFetcher.h"

#include "platform/Error.h"

#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace tarnwick {
namespace {

constexpr std::size_t kMaximumFeedBytes = 8 * 1024 * 1024;
constexpr long kTimeLimitSeconds = 30;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto& body = *static_cast<std::string*>(user);
    // The check includes the incoming chunk, so a body of exactly 8 MiB is accepted and one byte
    // more is not.
    if (body.size() + size * count > kMaximumFeedBytes)
        return 0; // a feed this large is not a feed: libcurl stops with a write error
    body.append(data, size * count);
    return size * count;
}

} // namespace

FeedResponse fetchFeed(const std::string& address) {
    static std::once_flag initialised;
    // curl_global_init is not thread-safe, so it runs once per process before any handle is made.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        throw Error("libcurl", CURLE_FAILED_INIT, "Could not start an HTTP request.");
    FeedResponse response;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kTimeLimitSeconds);
    // Keeps libcurl from using signals for the 30-second limit, since fetches may run on any
    // thread.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Tarnwick/" TARNWICK_VERSION);
    if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile != nullptr && *caFile != '\0')
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
    const CURLcode result = curl_easy_perform(curl.get());
    if (result != CURLE_OK) {
        std::string message = curl_easy_strerror(result);
        if (errorText[0] != '\0')
            message += " (" + std::string(errorText) + ")";
        throw Error("libcurl", result, message);
    }
    // A completed transfer with any status, 404 included, is returned rather than thrown; the
    // caller judges the status.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

} // namespace tarnwick
