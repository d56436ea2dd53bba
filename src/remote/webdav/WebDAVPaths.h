#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::webdav {

// Paths and URLs of the WebDAV client. Pure; any thread.

// Scheme, host and port: port 80 is plain http, 443 https without a port, any other https with ":port".
std::string webdavBaseURL(std::string_view host, std::int64_t port);

// The components of a "/"-separated path, empty pieces dropped.
std::vector<std::string_view> pathComponents(std::string_view path);

// Components without empty pieces joined by "/": "/a//b/" gives "a/b", "/" and "" give "".
std::string normalizedListingKey(std::string_view path);

// The URL of a server path below `baseURL`, percent-encoded; a directory's URL ends in "/" and the
// server root is "<base>/". Throws Error("WebDAV", 2, "Invalid URL") when the result is no URL.
std::string buildWebDAVURL(std::string_view baseURL, std::string_view path, bool isDirectory);

// The decoded path part of a URL, "/" when it has none (or the URL cannot be read).
std::string decodedURLPath(const std::string& url);

// `path` normalised, without copies of the sync root repeated at its front (at most 8), for servers
// whose hrefs repeat the root. `syncRoot` is already normalised; an empty root changes nothing.
std::string stripRedundantSyncRootPrefix(std::string_view path, std::string_view syncRoot);

// The last component of `path` that is not "", "." or ".."; the whole text when there is none.
std::string lastPathComponent(std::string_view path);

// True when a relative path could leave the listed tree or name nothing: a "." or ".." component, or NUL.
bool isUnsafeRelativePath(std::string_view path) noexcept;

} // namespace tarnwick::webdav
