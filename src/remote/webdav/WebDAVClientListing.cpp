// The recursive PROPFIND walk of WebDAVClient: one Depth 1 request per collection.
#include "config/FPLog.h"
#include "platform/LogText.h"
#include "platform/Utf8.h"
#include "remote/webdav/WebDAVClient.h"
#include "remote/webdav/WebDAVErrors.h"
#include "remote/webdav/WebDAVMultistatus.h"
#include "remote/webdav/WebDAVPaths.h"
#include "remote/webdav/WebDAVRequests.h"
#include "remote/webdav/WebDAVText.h"

#include <algorithm>
#include <cctype>

namespace tarnwick {

using namespace webdav;

struct WebDAVClient::ListingWalk {
    std::string rootPath;
    std::set<std::string> visited;
    std::vector<RemoteListingEntry> entries;
    std::set<std::string> unreadableDirectories;
    std::int64_t fileCount = 0;
};

namespace {

bool isSuccess(long status) noexcept {
    return status >= 200 && status <= 299;
}

std::string lowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Error answers say why in their body and in a few headers; both help users fix their settings.
void logErrorAnswer(const HttpResponse& response) {
    const std::string snippet =
        isValidUtf8(response.body) ? std::string(utf8Prefix(response.body, 400)) : std::string("<binary>");
    FPLog::write("WebDAV response body: " + snippet);
    for (const auto& [name, value] : response.headers) {
        const std::string lower = lowercased(name);
        if (lower == "www-authenticate" || lower.ends_with("error"))
            FPLog::write("WebDAV header " + name + ": " + value);
    }
}

std::string withoutTrailingSlashes(std::string text) {
    while (text.size() >= 2 && text.ends_with('/'))
        text.pop_back();
    return text;
}

// The listing contract: directories carry no size or time, and only positive times count.
RemoteListingEntry listingEntry(const std::string& rel, const RemoteListingEntry& parsed) {
    if (parsed.isDirectory)
        return RemoteListingEntry{rel + "/", 0, true, std::nullopt};
    const bool positiveTime = parsed.mtime && *parsed.mtime > 0;
    return RemoteListingEntry{rel, parsed.size, false, positiveTime ? parsed.mtime : std::nullopt};
}

} // namespace

RemoteListing WebDAVClient::listRecursive(const std::string& root) {
    syncRootPathNormalized_ = normalizedListingKey(root);
    syncRootKnown_ = true;
    ListingWalk walk;
    walk.rootPath = root;
    listRecursiveCollect(root, "", walk);
    std::stable_sort(
        walk.entries.begin(), walk.entries.end(),
        [](const RemoteListingEntry& a, const RemoteListingEntry& b) { return a.path < b.path; });
    return RemoteListing{std::move(walk.entries),
                         {walk.unreadableDirectories.begin(), walk.unreadableDirectories.end()}};
}

void WebDAVClient::listRecursiveCollect(const std::string& path, const std::string& prefix,
                                        ListingWalk& walk) {
    const std::string key = normalizedListingKey(path);
    if (!walk.visited.insert(key).second) {
        FPLog::write("WebDAV skip PROPFIND duplicate/cycle normPath=\"" + escapedForLog(key) + "\" raw=\"" +
                     escapedForLog(path) + "\"");
        return;
    }
    const std::vector<RemoteListingEntry> entries = readCollection(key, path, prefix, walk);
    mapEntries(entries, key, prefix, walk);
}

std::vector<RemoteListingEntry> WebDAVClient::readCollection(const std::string& key, const std::string& path,
                                                             const std::string& prefix, ListingWalk& walk) {
    const std::string url = buildURL(key, true);
    FPLog::write("WebDAV PROPFIND url=\"" + url +
                 "\" Depth=1 User-Agent=" + std::string(utf8Prefix(kUserAgent, 30)) + "...");
    const HttpResponse response = propfind(url, "1", kListingPropfindBody);
    const long status = response.status;
    if (status == 0)
        throw notHTTPResponse();
    FPLog::write("WebDAV PROPFIND response status=" + std::to_string(status));
    if (status >= 400 && status <= 599)
        logErrorAnswer(response);
    if (status == 207 && prefix.empty() && isValidUtf8(response.body))
        FPLog::write("WebDAV PROPFIND response body (first 2000 chars): " +
                     std::string(utf8Prefix(response.body, 2000)));
    if (isSuccess(status)) {
        auto entries = parsePropfindResponse(response.body, decodedURLPath(url));
        if (prefix.empty() && !key.empty() && key == syncRootPathNormalized_)
            entries = mergeRootListing(key, url, std::move(entries));
        return entries;
    }
    if (status != 403)
        throw requestFailed("PROPFIND", status);
    if (key == normalizedListingKey(walk.rootPath) || path == walk.rootPath) {
        FPLog::write("WebDAV PROPFIND 403 on root path=\"" + escapedForLog(path) +
                     "\" – check path spelling and permissions (e.g. applereview vs appleview)");
        throw rootForbidden();
    }
    FPLog::write("WebDAV PROPFIND 403 (no permission), skipping path=\"" + escapedForLog(path) + "\"");
    walk.unreadableDirectories.insert(prefix + "/");
    return {};
}

// Some servers answer differently for a collection URL with and without its trailing slash.
std::vector<RemoteListingEntry> WebDAVClient::mergeRootListing(const std::string& key,
                                                               const std::string& firstURL,
                                                               std::vector<RemoteListingEntry> entries) {
    std::string url;
    try {
        url = buildURL(key, false);
    } catch (const Error&) {
        return entries;
    }
    if (url == firstURL)
        return entries;
    FPLog::write("WebDAV PROPFIND (root merge) url=\"" + url + "\" Depth=1 …");
    try {
        const HttpResponse response = propfind(url, "1", kListingPropfindBody);
        if (!isSuccess(response.status))
            return entries;
        auto merged =
            mergePropfindEntriesByPath(entries, parsePropfindResponse(response.body, decodedURLPath(url)));
        if (merged.size() != entries.size())
            FPLog::write("WebDAV root merge: primary entries=" + std::to_string(entries.size()) +
                         " merged=" + std::to_string(merged.size()));
        return merged;
    } catch (const Error&) {
        return entries; // the second answer only ever adds to the first
    }
}

void WebDAVClient::mapEntries(const std::vector<RemoteListingEntry>& entries, const std::string& key,
                              const std::string& prefix, ListingWalk& walk) {
    for (const RemoteListingEntry& entry : entries) {
        const std::string name = lastPathComponent(withoutTrailingSlashes(entry.path));
        if (isHiddenRemoteName(name))
            continue;
        std::string rel = prefix.empty() ? entry.path : prefix + "/" + name;
        if (prefix.empty() && rel.ends_with('/'))
            rel.pop_back();
        rel = stripRedundantSyncRootPrefix(rel);
        if (rel.empty())
            continue;
        if (isUnsafeRelativePath(rel)) {
            FPLog::write("WebDAV skip unsafe listing path=\"" + escapedForLog(rel) + "\"");
            continue;
        }
        walk.entries.push_back(listingEntry(rel, entry));
        if (!entry.isDirectory)
            ++walk.fileCount;
        else
            collectChild(key, name, rel, walk);
    }
    reportListingProgress(walk.fileCount);
}

void WebDAVClient::collectChild(const std::string& key, const std::string& name, const std::string& rel,
                                ListingWalk& walk) {
    const std::string_view childName = trimmed(name);
    if (childName.empty() || childName == "/")
        return;
    const std::string childKey = normalizedListingKey(key + "/" + std::string(childName));
    if (childKey.empty() || childKey == key)
        return;
    try {
        listRecursiveCollect(childKey, rel, walk);
    } catch (const Error& error) {
        const bool unreadable =
            error.domain() == kWebDAVErrorDomain && (error.code() == 403 || error.code() == 404);
        if (!unreadable)
            throw;
        FPLog::write("WebDAV PROPFIND " + std::to_string(error.code()) + ", skipping subdir \"" + childKey +
                     "\"");
        // Nothing below it is known, so nothing below it may be taken as deleted.
        walk.unreadableDirectories.insert(rel + "/");
    }
}

} // namespace tarnwick
