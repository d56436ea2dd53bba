#include "remote/webdav/WebDAVMultistatus.h"

#include "config/FPLog.h"
#include "platform/Error.h"
#include "remote/webdav/HTTPDateFormatter.h"
#include "remote/webdav/SafeXmlDocument.h"
#include "remote/webdav/WebDAVErrors.h"
#include "remote/webdav/WebDAVText.h"

#include <algorithm>
#include <cctype>
#include <curl/curl.h>
#include <memory>
#include <set>

namespace tarnwick::webdav {

namespace {

// The prefixes an href may carry before the path relative to the collection asked for.
struct RequestPrefixes {
    std::string requestPath;
    std::string base;
    std::string baseRelative;

    explicit RequestPrefixes(std::string_view path) : requestPath(path), base(path) {
        if (!base.ends_with('/'))
            base += '/';
        baseRelative = base.starts_with('/') ? base.substr(1) : base;
    }
};

// The still-encoded path of an absolute http(s) URL, or none when the text is no such valid URL.
std::optional<std::string> pathOfAbsoluteURL(const std::string& href) {
    if (!href.starts_with("http://") && !href.starts_with("https://"))
        return std::nullopt;
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    char* path = nullptr;
    if (!url || curl_url_set(url.get(), CURLUPART_URL, href.c_str(), 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK)
        return std::nullopt;
    std::string result(path);
    curl_free(path);
    return result;
}

std::string relativeHref(const xmlNode* response, const RequestPrefixes& prefixes) {
    const xmlNode* hrefElement = firstDAVChild(response, "href");
    if (hrefElement == nullptr)
        return {};
    std::string href(trimmed(textContent(hrefElement)));
    // Decoded once only: the path of an absolute URL is taken still encoded, so a name that holds
    // "%41" is not decoded twice into "A".
    if (auto path = pathOfAbsoluteURL(href))
        href = *path;
    if (auto decoded = percentDecoded(href))
        href = *decoded;
    std::string_view rel = href;
    for (const std::string& prefix : {prefixes.base, prefixes.baseRelative, prefixes.requestPath}) {
        if (rel.starts_with(prefix)) {
            rel.remove_prefix(prefix.size());
            break;
        }
    }
    while (rel.starts_with('/'))
        rel.remove_prefix(1);
    return std::string(rel);
}

bool propstatIsOK(const xmlNode* propstat) {
    const xmlNode* status = firstDAVChild(propstat, "status");
    return status != nullptr && textContent(status).find("200") != std::string::npos;
}

void readModificationTime(const xmlNode* property, RemoteListingEntry& entry) {
    if (entry.mtime)
        return;
    const std::string text(trimmed(textContent(property)));
    if (text.empty())
        return;
    if (auto seconds = HTTPDateFormatter::parseHTTPDate(text)) {
        entry.mtime = seconds;
        return;
    }
    FPLog::write("WebDAV getlastmodified/creationdate unparseable value=\"" +
                 std::string(utf8Prefix(text, 50)) + "\"");
}

void readProperty(const xmlNode* property, RemoteListingEntry& entry) {
    const std::string_view name = localName(property);
    if (name == "resourcetype") {
        if (firstDAVChild(property, "collection") != nullptr)
            entry.isDirectory = true;
    } else if (name == "getcontentlength") {
        if (auto size = parseWholeInteger(trimmed(textContent(property))))
            entry.size = *size;
    } else if (name == "getlastmodified" || name == "creationdate") {
        readModificationTime(property, entry);
    }
}

void readPropstats(const xmlNode* response, RemoteListingEntry& entry) {
    for (const xmlNode* propstat : davChildren(response, "propstat")) {
        if (!propstatIsOK(propstat))
            continue;
        for (const xmlNode* prop : davChildren(propstat, "prop")) {
            for (const xmlNode* property : elementChildren(prop))
                readProperty(property, entry);
        }
    }
}

std::optional<RemoteListingEntry> entryOf(const xmlNode* response, const RequestPrefixes& prefixes) {
    RemoteListingEntry entry;
    entry.path = relativeHref(response, prefixes);
    if (entry.path.empty())
        return std::nullopt; // no href, or the collection that was asked for
    readPropstats(response, entry);
    if (entry.isDirectory) {
        if (!entry.path.ends_with('/'))
            entry.path += '/';
    } else if (!entry.mtime) {
        FPLog::write("WebDAV no mtime for \"" + entry.path + "\" (server may not return getlastmodified)");
    }
    return entry;
}

void sortByPath(std::vector<RemoteListingEntry>& entries) {
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const RemoteListingEntry& a, const RemoteListingEntry& b) { return a.path < b.path; });
}

std::string lowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

} // namespace

std::vector<RemoteListingEntry> parsePropfindResponse(std::string_view data, std::string_view requestPath) {
    const SafeXmlDocument document(data);
    const xmlNode* root = document.root();
    if (root == nullptr)
        throw invalidPropfindXML();
    const RequestPrefixes prefixes(requestPath);
    std::vector<RemoteListingEntry> entries;
    for (const xmlNode* response : davChildren(root, "response")) {
        if (auto entry = entryOf(response, prefixes))
            entries.push_back(std::move(*entry));
    }
    sortByPath(entries);
    return entries;
}

std::vector<RemoteListingEntry> mergePropfindEntriesByPath(const std::vector<RemoteListingEntry>& primary,
                                                           const std::vector<RemoteListingEntry>& secondary) {
    std::vector<RemoteListingEntry> merged;
    std::set<std::string> seen;
    for (const auto* list : {&primary, &secondary}) {
        for (const RemoteListingEntry& entry : *list) {
            if (seen.insert(entry.path).second)
                merged.push_back(entry);
        }
    }
    sortByPath(merged);
    return merged;
}

std::optional<std::pair<std::int64_t, std::int64_t>> parseQuotaPropfind(std::string_view data) {
    const SafeXmlDocument document(data);
    const xmlNode* root = document.root();
    const xmlNode* response = root == nullptr ? nullptr : firstDAVChild(root, "response");
    if (response == nullptr)
        return std::nullopt;
    std::int64_t used = 0, available = 0;
    for (const xmlNode* propstat : davChildren(response, "propstat")) {
        if (!propstatIsOK(propstat))
            continue;
        for (const xmlNode* prop : davChildren(propstat, "prop")) {
            for (const xmlNode* property : elementChildren(prop)) {
                const std::string name = lowercased(localName(property));
                const auto value = parseWholeInteger(trimmed(textContent(property)));
                if (name == "quota-used-bytes" && value)
                    used = *value;
                else if (name == "quota-available-bytes" && value)
                    available = *value;
            }
        }
    }
    if (used > 0 || available > 0)
        return std::make_pair(used, available);
    return std::nullopt;
}

} // namespace tarnwick::webdav
