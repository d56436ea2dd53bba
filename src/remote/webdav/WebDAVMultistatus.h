#pragma once

#include "remote/SyncRemoteClient.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::webdav {

// Reading of WebDAV multistatus answers (RFC 4918, quota properties of RFC 4331). Pure apart from debug
// log lines; any thread.

// One entry of a listing answer: the listing entry relative to the collection asked for, and the
// decoded path the server named it by, which tells a child from an ancestor listed as a child.
struct PropfindEntry {
    RemoteListingEntry entry;
    std::string hrefPath;
};

// What one folder's listing may hold before it is taken for a hostile or broken server.
struct ListingAnswerLimits {
    std::size_t maxEntries = 250'000;
    std::uint64_t maxBytes = 256ull * 1024 * 1024;
};

// Reads one PROPFIND Depth 1 answer as it arrives, so its size never matters to memory: only the
// entries are kept. A document with a DOCTYPE is refused (no entity is ever declared, loaded or
// expanded). One answer per reader; any thread.
class MultistatusReader {
public:
    // `requestPath` is the decoded path part of the request URL ("/" when empty).
    explicit MultistatusReader(std::string_view requestPath, ListingAnswerLimits limits = {});
    ~MultistatusReader();
    MultistatusReader(const MultistatusReader&) = delete;
    MultistatusReader& operator=(const MultistatusReader&) = delete;

    // Throws Error("WebDAV", 5) past the limits and Error("WebDAV", 3) for bytes that are no XML.
    void feed(std::string_view bytes);
    // The entries (the collection itself left out), sorted by path. Throws Error("WebDAV", 3,
    // "Invalid PROPFIND XML") when the answer was not a whole XML document.
    std::vector<PropfindEntry> finish();

    // Public only so that the parser's C callbacks can name it.
    struct State;

private:
    std::unique_ptr<State> state_;
};

// The entries of one whole PROPFIND Depth 1 answer, relative to the collection asked for, sorted by
// path; errors as MultistatusReader.
std::vector<RemoteListingEntry> parsePropfindResponse(std::string_view data, std::string_view requestPath);

inline const std::string& listingPathOf(const RemoteListingEntry& entry) noexcept {
    return entry.path;
}
inline const std::string& listingPathOf(const PropfindEntry& found) noexcept {
    return found.entry.path;
}

// Both lists with one entry per path, the primary list's entry winning; sorted by path.
template <typename Entry>
std::vector<Entry> mergePropfindEntriesByPath(const std::vector<Entry>& primary,
                                              const std::vector<Entry>& secondary) {
    std::vector<Entry> merged;
    std::set<std::string> seen;
    for (const auto* list : {&primary, &secondary}) {
        for (const Entry& entry : *list) {
            if (seen.insert(listingPathOf(entry)).second)
                merged.push_back(entry);
        }
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const Entry& a, const Entry& b) { return listingPathOf(a) < listingPathOf(b); });
    return merged;
}

// (used, available) bytes from a quota answer's first response, or none when neither is positive,
// either is negative (a server's "unlimited" or "unknown") or the answer cannot be read. Never fails.
std::optional<std::pair<std::int64_t, std::int64_t>> parseQuotaPropfind(std::string_view data);

} // namespace tarnwick::webdav
