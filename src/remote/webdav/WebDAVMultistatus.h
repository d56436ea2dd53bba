#pragma once

#include "remote/SyncRemoteClient.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::webdav {

// Reading of WebDAV multistatus answers (RFC 4918, quota properties of RFC 4331). Pure apart from debug
// log lines; any thread.

// The entries of one PROPFIND Depth 1 answer, relative to the collection asked for (the collection
// itself left out), sorted by path. `requestPath` is the decoded path part of the request URL ("/"
// when empty). Throws Error("WebDAV", 3, "Invalid PROPFIND XML") when the bytes are not an XML document.
std::vector<RemoteListingEntry> parsePropfindResponse(std::string_view data, std::string_view requestPath);

// Both lists with one entry per path, the primary list's entry winning; sorted by path.
std::vector<RemoteListingEntry> mergePropfindEntriesByPath(const std::vector<RemoteListingEntry>& primary,
                                                           const std::vector<RemoteListingEntry>& secondary);

// (used, available) bytes from a quota answer's first response, or none when neither is positive or
// the answer cannot be read. Never fails.
std::optional<std::pair<std::int64_t, std::int64_t>> parseQuotaPropfind(std::string_view data);

} // namespace tarnwick::webdav
