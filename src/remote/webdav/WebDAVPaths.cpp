/*
 * Turns server paths into request URLs and back, and normalises listing paths. Paths are split
 * into components with empty pieces dropped, so repeated, leading or trailing slashes never change
 * the result. URLs are checked and decoded with libcurl's URL API, and no function keeps state.
 */
#include "remote/webdav/WebDAVPaths.h"

#include "remote/webdav/WebDAVErrors.h"
#include "remote/webdav/WebDAVText.h"

#include <algorithm>
#include <curl/curl.h>
#include <memory>
#include <vector>

namespace tarnwick::webdav {

// Example: "/a//b/" gives "a" and "b"; "" and "/" give none. The views point into the caller's
// text, which must outlive them.
std::vector<std::string_view> pathComponents(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty())
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

namespace {

// Joins with single slashes and adds none at the front or back, so an empty range gives "".
std::string joined(std::vector<std::string_view>::const_iterator first,
                   std::vector<std::string_view>::const_iterator last) {
    std::string text;
    for (auto it = first; it != last; ++it) {
        if (!text.empty())
            text += '/';
        text += *it;
    }
    return text;
}

using URLHandle = std::unique_ptr<CURLU, void (*)(CURLU*)>;

// An empty handle means that either no handle could be made or the text did not parse as a URL;
// callers treat both as an unreadable URL.
URLHandle parsedURL(const std::string& text) {
    URLHandle url(curl_url(), curl_url_cleanup);
    if (url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        url.reset();
    return url;
}

// The path as the request carries it: "/" in front, a directory's "/" behind, the root as "".
std::string requestPathText(std::string_view path, bool isDirectory) {
    // Example: "docs" as a directory gives "/docs/", and "" or "/" gives "" for the root.
    std::string p(trimmed(path));
    if (!p.starts_with('/'))
        p.insert(p.begin(), '/');
    if (p == "/")
        return {};
    if (isDirectory && !p.ends_with('/'))
        p += '/';
    return p;
}

} // namespace

std::string webdavBaseURL(std::string_view host, std::int64_t port) {
    const std::string hostText(host);
    if (port == 443)
        return "https://" + hostText;
    if (port == 80)
        return "http://" + hostText;
    return "https://" + hostText + ":" + std::to_string(port);
}

std::string normalizedListingKey(std::string_view path) {
    const auto parts = pathComponents(trimmed(path));
    return joined(parts.begin(), parts.end());
}

std::string buildWebDAVURL(std::string_view baseURL, std::string_view path, bool isDirectory) {
    std::string base(baseURL);
    base.erase(std::remove(base.begin(), base.end(), ' '), base.end());
    const std::string p = requestPathText(path, isDirectory);
    // The root's empty request path becomes a bare "/" so the root URL still ends in a slash; any
    // other path is percent-encoded.
    const std::string url = base + (p.empty() ? std::string("/") : percentEncodedPath(p));
    if (!parsedURL(url))
        throw invalidURL();
    return url;
}

std::string decodedURLPath(const std::string& url) {
    const URLHandle parsed = parsedURL(url);
    char* path = nullptr;
    // A URL that cannot be parsed, or whose path cannot be read, counts as the root.
    if (!parsed || curl_url_get(parsed.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) != CURLUE_OK)
        return "/";
    std::string result(path);
    curl_free(path);
    return result.empty() ? "/" : result;
}

std::string stripRedundantSyncRootPrefix(std::string_view path, std::string_view syncRoot) {
    // Listed names keep their spaces: " lead.txt" trimmed would look deleted on the server.
    const auto pathParts = pathComponents(path);
    std::string q = joined(pathParts.begin(), pathParts.end());
    const auto rootParts = pathComponents(syncRoot);
    if (rootParts.empty())
        return q;
    // Example: with root "Sync", "Sync/Sync/a.txt" loses two copies and becomes "a.txt", and
    // "Sync" alone becomes "" after one round. The loop stops when fewer parts remain than the
    // root has, when they differ from the root, or when nothing is left.
    for (int round = 0; round < 8; ++round) {
        const auto parts = pathComponents(q);
        if (parts.size() < rootParts.size() || !std::equal(rootParts.begin(), rootParts.end(), parts.begin()))
            break;
        q = joined(parts.begin() + static_cast<std::ptrdiff_t>(rootParts.size()), parts.end());
        if (q.empty())
            break;
    }
    return q;
}

std::string lastPathComponent(std::string_view path) {
    const auto parts = pathComponents(path);
    // Walks from the end, so "a/b/.." gives "b" and "a/." gives "a".
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (*it != "." && *it != "..")
            return std::string(*it);
    }
    // Example: "/" or ".." has no usable component and comes back unchanged.
    return std::string(path);
}

// Unlike pathComponents, this loop does not drop empty pieces, and they are not unsafe: "a//b"
// passes, and only an exact "." or ".." component or a NUL byte fails.
bool isUnsafeRelativePath(std::string_view path) noexcept {
    if (path.find('\0') != std::string_view::npos)
        return true;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (part == "." || part == "..")
            return true;
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return false;
}

} // namespace tarnwick::webdav
