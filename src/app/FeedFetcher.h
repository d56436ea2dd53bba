#pragma once

#include <string>

namespace tarnwick {

struct FeedResponse {
    long status = 0; // the HTTP status
    std::string body;
};

// One plain GET of an http or https address with libcurl: redirects followed (to http and https only),
// certificates verified (SSL_CERT_FILE replaces the CA bundle when set), at most 30 seconds and 8 MiB.
// Throws Error (domain "libcurl") when no HTTP answer arrives, with libcurl's description as message.
// Blocking; any thread.
FeedResponse fetchFeed(const std::string& address);

} // namespace tarnwick
