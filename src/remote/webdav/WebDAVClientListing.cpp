// The recursive PROPFIND walk of WebDAVClient: one Depth 1 request per collection, the collections of
// one level of the tree asked for concurrently.
#include "config/FPLog.h"
#include "platform/LogText.h"
#include "platform/Utf8.h"
#include "remote/UploadTemporaryNames.h"
#include "remote/webdav/WebDAVClient.h"
#include "remote/webdav/WebDAVErrors.h"
#include "remote/webdav/WebDAVMultistatus.h"
#include "remote/webdav/WebDAVPaths.h"
#include "remote/webdav/WebDAVRequests.h"
#include "remote/webdav/WebDAVText.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace tarnwick {

using namespace webdav;

namespace webdav {

// A folder waiting to be listed: its server path (normalised) and the key of its href, its path
// relative to the sync root, and how many folders deep it lies.
struct PendingFolder {
    std::string key;
    std::string hrefKey;
    std::string prefix;
    int depth = 0;
};

} // namespace webdav

struct WebDAVClient::ListingWalk {
    std::string rootPath;
    std::set<std::string> visited;
    std::vector<RemoteListingEntry> entries;
    std::set<std::string> unreadableDirectories;
    std::vector<RemoteListingEntry> uploadLeftovers;
    std::int64_t fileCount = 0;
    // Folders of the next level still to list: a loop, not recursion, so no depth of tree can exhaust
    // the stack.
    std::vector<PendingFolder> pending;
};

namespace {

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
    return RemoteListingEntry{
        rel, parsed.size, false, positiveTime ? parsed.mtime : std::nullopt, parsed.sizeKnown, parsed.etag};
}

// No answer at all, or one saying the server is busy.
bool mayBeTurnedAway(const CollectionAnswer& answer) noexcept {
    const long status = answer.response.status;
    return answer.error || status == 0 || status == 429 || status == 503;
}

} // namespace

RemoteListing WebDAVClient::listRecursive(const std::string& root) {
    syncRootPathNormalized_ = normalizedListingKey(root);
    syncRootKnown_ = true;
    knownFolders().clear();
    ListingWalk walk;
    walk.rootPath = root;
    // Only a failure at the root fails the listing; any folder below it that cannot be read is
    // unknown, and the rest of the tree is still listed.
    const PendingFolder top{normalizedListingKey(root), normalizedListingKey(root), "", 0};
    if (startVisit(root, top, walk))
        mapEntries(readCollection(top.key, root, top.prefix, walk, fetchCollection(top.key, *session_)), top,
                   walk);
    // Every folder's answer is bounded; so is the whole tree, which the run holds in memory.
    const auto boundTheWalk = [this, &walk] {
        if (static_cast<std::int64_t>(walk.entries.size()) > limits().maxEntriesPerListing)
            throw remote_errors::listingHasTooManyEntries(limits().maxEntriesPerListing);
    };
    boundTheWalk();
    while (!walk.pending.empty()) {
        boundTheWalk();
        std::vector<PendingFolder> level;
        for (auto& folder : walk.pending)
            if (startVisit(folder.key, folder, walk))
                level.push_back(std::move(folder));
        walk.pending.clear();
        auto answers = fetchCollections(level);
        for (std::size_t index = 0; index < level.size(); ++index) {
            const PendingFolder& folder = level[index];
            try {
                mapEntries(
                    readCollection(folder.key, folder.key, folder.prefix, walk, std::move(answers[index])),
                    folder, walk);
            } catch (const Error& error) {
                FPLog::write("WebDAV PROPFIND " + std::to_string(error.code()) + ", skipping subdir \"" +
                             escapedForLog(folder.key) + "\" (" + escapedForLog(error.message()) + ")");
                walk.unreadableDirectories.insert(folder.prefix + "/");
            }
        }
    }
    boundTheWalk();
    std::stable_sort(
        walk.entries.begin(), walk.entries.end(),
        [](const RemoteListingEntry& a, const RemoteListingEntry& b) { return a.path < b.path; });
    // The root was listed, so it and every folder above it are there.
    std::string ancestor;
    for (const std::string_view component : pathComponents(syncRootPathNormalized_)) {
        ancestor += (ancestor.empty() ? "" : "/") + std::string(component);
        knownFolders().add(ancestor);
    }
    for (const auto& entry : walk.entries)
        if (entry.isDirectory)
            knownFolders().add(collectionKey(syncRootPathNormalized_ + "/" + entry.path));
    RemoteListing listing{std::move(walk.entries),
                          {walk.unreadableDirectories.begin(), walk.unreadableDirectories.end()}};
    listing.uploadLeftovers = std::move(walk.uploadLeftovers);
    return listing;
}

// A folder is known by its full path, whichever way the server named it: a folder that lists itself or
// an ancestor as its child is not walked again. True when the folder is to be listed.
bool WebDAVClient::startVisit(const std::string& path, const PendingFolder& folder, ListingWalk& walk) const {
    if (walk.visited.contains(folder.key) || walk.visited.contains(folder.hrefKey)) {
        FPLog::write("WebDAV skip PROPFIND duplicate/cycle normPath=\"" + escapedForLog(folder.key) +
                     "\" raw=\"" + escapedForLog(path) + "\"");
        if (!folder.prefix.empty())
            walk.unreadableDirectories.insert(folder.prefix + "/");
        return false;
    }
    walk.visited.insert(folder.key);
    walk.visited.insert(folder.hrefKey);
    return true;
}

// The request alone, safe to run on several sessions at once: what it found is judged afterwards, in
// the walk's order.
CollectionAnswer WebDAVClient::fetchCollection(const std::string& key, HttpSession& session) const {
    CollectionAnswer answer;
    try {
        answer.url = buildURL(key, true);
        FPLog::write("WebDAV PROPFIND url=\"" + answer.url +
                     "\" Depth=1 User-Agent=" + std::string(utf8Prefix(kUserAgent, 30)) + "...");
        MultistatusReader reader(decodedURLPath(answer.url), limits_.answer);
        answer.response = listingPropfind(answer.url, reader, session);
        if (isSuccess(answer.response.status))
            answer.entries = reader.finish();
    } catch (const Error& error) {
        answer.error = error;
    }
    return answer;
}

// Sibling folders are asked for at once.
std::vector<CollectionAnswer> WebDAVClient::fetchCollections(const std::vector<PendingFolder>& folders) {
    std::vector<CollectionAnswer> answers(folders.size());
    onWorkers(folders.size(), kConcurrentListingRequests, [&](HttpSession& session, std::size_t index) {
        answers[index] = fetchCollection(folders[index].key, session);
    });
    // A server that takes fewer connections at once turns some away; those folders are asked again one
    // at a time on the client's own connection, and that answer stands.
    for (std::size_t index = 0; index < folders.size(); ++index)
        if (mayBeTurnedAway(answers[index]))
            answers[index] = fetchCollection(folders[index].key, *session_);
    return answers;
}

std::vector<PropfindEntry> WebDAVClient::readCollection(const std::string& key, const std::string& path,
                                                        const std::string& prefix, ListingWalk& walk,
                                                        CollectionAnswer answer) {
    if (answer.error)
        throw *answer.error;
    const HttpResponse& response = answer.response;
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
        if (prefix.empty() && !key.empty() && key == syncRootPathNormalized_)
            return mergeRootListing(key, answer.url, std::move(answer.entries));
        return std::move(answer.entries);
    }
    if (status != 403)
        throw requestFailed("PROPFIND", status);
    if (key == normalizedListingKey(walk.rootPath) || path == walk.rootPath) {
        FPLog::write("WebDAV PROPFIND 403 on root path=\"" + escapedForLog(path) +
                     "\" – check path spelling and permissions (e.g. Photos vs photos)");
        throw rootForbidden();
    }
    FPLog::write("WebDAV PROPFIND 403 (no permission), skipping path=\"" + escapedForLog(path) + "\"");
    walk.unreadableDirectories.insert(prefix + "/");
    return {};
}

// Some servers answer differently for a collection URL with and without its trailing slash.
std::vector<PropfindEntry> WebDAVClient::mergeRootListing(const std::string& key, const std::string& firstURL,
                                                          std::vector<PropfindEntry> entries) {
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
        MultistatusReader reader(decodedURLPath(url), limits_.answer);
        const HttpResponse response = listingPropfind(url, reader, *session_);
        if (!isSuccess(response.status))
            return entries;
        auto merged = mergePropfindEntriesByPath(entries, reader.finish());
        if (merged.size() != entries.size())
            FPLog::write("WebDAV root merge: primary entries=" + std::to_string(entries.size()) +
                         " merged=" + std::to_string(merged.size()));
        return merged;
    } catch (const Error&) {
        return entries; // the second answer only ever adds to the first
    }
}

void WebDAVClient::mapEntries(const std::vector<PropfindEntry>& entries, const PendingFolder& folder,
                              ListingWalk& walk) {
    std::vector<PendingFolder> children;
    for (const auto& [entry, hrefPath] : entries) {
        const std::string name = lastPathComponent(withoutTrailingSlashes(entry.path));
        const bool hidden = isHiddenRemoteName(name);
        if (hidden && (entry.isDirectory || !uploadTemporaryStamp(name)))
            continue;
        std::string rel = folder.prefix.empty() ? entry.path : folder.prefix + "/" + name;
        if (folder.prefix.empty() && rel.ends_with('/'))
            rel.pop_back();
        rel = stripRedundantSyncRootPrefix(rel);
        if (rel.empty())
            continue;
        if (isUnsafeRelativePath(rel)) {
            FPLog::write("WebDAV skip unsafe listing path=\"" + escapedForLog(rel) + "\"");
            continue;
        }
        if (hidden) {
            walk.uploadLeftovers.push_back(listingEntry(rel, entry));
            continue;
        }
        walk.entries.push_back(listingEntry(rel, entry));
        if (!entry.isDirectory)
            ++walk.fileCount;
        else if (auto child = childFolder(folder, name, hrefPath, rel, walk))
            children.push_back(std::move(*child));
    }
    walk.pending.insert(walk.pending.end(), std::make_move_iterator(children.begin()),
                        std::make_move_iterator(children.end()));
    reportListingProgress(walk.fileCount);
}

std::optional<PendingFolder> WebDAVClient::childFolder(const PendingFolder& parent, const std::string& name,
                                                       const std::string& hrefPath, const std::string& rel,
                                                       ListingWalk& walk) const {
    if (trimmed(name).empty() || name == "/")
        return std::nullopt;
    // Not trimmed: a folder named " a" is not the folder "a".
    const std::string childKey = parent.key.empty() ? name : parent.key + "/" + name;
    if (childKey.empty() || childKey == parent.key)
        return std::nullopt;
    if (parent.depth + 1 > limits_.maxDepth) {
        FPLog::write("WebDAV folder deeper than " + std::to_string(limits_.maxDepth) +
                     " levels left unread path=\"" + escapedForLog(childKey) + "\"");
        walk.unreadableDirectories.insert(rel + "/");
        return std::nullopt;
    }
    return PendingFolder{childKey, normalizedListingKey(hrefPath), rel, parent.depth + 1};
}

} // namespace tarnwick
