/*
 * Implements the WebDAV side of the sync client over HttpSession: each operation builds an
 * HttpRequest, sendOn adds the agent, Basic credentials, rate limits and cancellation, and the
 * status is turned into Errors. connect must come first, because buildURL throws notConnected
 * while the base URL is empty. Folder creation consults knownFolders(), keyed by slash-joined path
 * components, and adds a key after MKCOL answers 200, 201 or 405, or after a refused MKCOL whose
 * PROPFIND shows the collection. Until syncRootKnown_ is set, uploads make no parent collections.
 * Disk space asks the given root first and then the server root.
 */
#include "remote/webdav/WebDAVClient.h"

#include "config/FPLog.h"
#include "platform/LogText.h"
#include "platform/Utf8.h"
#include "remote/RemoteErrors.h"
#include "remote/webdav/WebDAVErrors.h"
#include "remote/webdav/WebDAVMultistatus.h"
#include "remote/webdav/WebDAVPaths.h"
#include "remote/webdav/WebDAVRequests.h"
#include "remote/webdav/WebDAVText.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace tarnwick {

using namespace webdav;

namespace {

// The server root is asked second: quotas are often set on the account's home, not on a sub-folder.
std::vector<std::string> quotaCandidates(const std::string& rootPath) {
    // Slashes are trimmed at both ends: "/dav/files/" gives {"dav/files", ""}. Both "/" and ""
    // give only {""}, so the server root is not asked twice.
    std::string_view t = rootPath;
    while (t.starts_with('/'))
        t.remove_prefix(1);
    while (t.ends_with('/'))
        t.remove_suffix(1);
    if (t.empty())
        return {""};
    return {std::string(t), ""};
}

// Used plus available bytes (neither negative) as a disk space, or none when the total is below 1 or
// cannot be formed.
std::optional<RemoteDiskSpace> diskSpaceOf(std::int64_t used, std::int64_t available) {
    // With both values non-negative, this rejects a sum past INT64_MAX before it is formed: used =
    // max−5 with available = 10 gives none.
    if (used > std::numeric_limits<std::int64_t>::max() - available)
        return std::nullopt;
    const std::int64_t total = used + available;
    // 0 used and 0 available give none, so diskSpace moves on to the next candidate.
    if (total < 1)
        return std::nullopt;
    return RemoteDiskSpace{used, total};
}

} // namespace

WebDAVClient::WebDAVClient(ListingLimits limits)
    : limits_(limits), session_(std::make_unique<HttpSession>()) {}

WebDAVClient::~WebDAVClient() = default;

void WebDAVClient::shareKnownFolders(const SyncRemoteClient& other) {
    SyncRemoteClient::shareKnownFolders(other);
    // Copies the sync root only from another WebDAVClient that already knows one; the base class
    // has shared the known folders just before.
    if (const auto* listed = dynamic_cast<const WebDAVClient*>(&other); listed && listed->syncRootKnown_) {
        syncRootPathNormalized_ = listed->syncRootPathNormalized_;
        syncRootKnown_ = true;
    }
}

void WebDAVClient::connect(const std::string& host, std::int64_t port, const std::string& username,
                           const std::string& password) {
    // Only stores the base URL and the credential and sends nothing, so a wrong password or an
    // unreachable host shows up on the first request.
    baseURLString_ = webdavBaseURL(host, port);
    credential_ = Credential{username, password};
    FPLog::write("WebDAV client ready " + baseURLString_);
}

std::string WebDAVClient::buildURL(const std::string& path, bool isDirectory) const {
    if (baseURLString_.empty())
        throw remote_errors::notConnected(kWebDAVErrorDomain);
    return buildWebDAVURL(baseURLString_, path, isDirectory);
}

std::string WebDAVClient::stripRedundantSyncRootPrefix(const std::string& path) const {
    return webdav::stripRedundantSyncRootPrefix(path, syncRootPathNormalized_);
}

HttpResponse WebDAVClient::send(HttpRequest request) {
    return sendOn(*session_, std::move(request));
}

HttpResponse WebDAVClient::sendOn(HttpSession& session, HttpRequest request, bool cancellable) const {
    // The Basic header is added only when both username and password are non-empty; otherwise the
    // request goes without credentials.
    request.headers.push_back(std::string("User-Agent: ") + kUserAgent);
    if (credential_ && !credential_->username.empty() && !credential_->password.empty())
        request.headers.push_back("Authorization: Basic " +
                                  base64Encoded(credential_->username + ":" + credential_->password));
    // The window is truncated to whole seconds and then raised to at least 1 s, so 500 ms becomes
    // 0 and then 1 s.
    const auto window = std::chrono::duration_cast<std::chrono::seconds>(limits().lowRateWindow);
    session.setMinimumRate(limits().minimumRate, std::max(window, std::chrono::seconds(1)));
    // Only cancellable requests see the token; the others run to their end even after
    // cancellation.
    session.setCancellation(cancellable ? cancellation() : nullptr);
    return session.perform(request);
}

HttpResponse WebDAVClient::propfind(const std::string& url, const char* depth, const char* body) {
    HttpRequest request("PROPFIND", url);
    request.headers = {"Content-Type: application/xml; charset=utf-8", std::string("Depth: ") + depth};
    request.body = body;
    return send(std::move(request));
}

HttpResponse WebDAVClient::listingPropfind(const std::string& url, MultistatusReader& reader,
                                           HttpSession& session) const {
    HttpRequest request("PROPFIND", url);
    request.headers = {"Content-Type: application/xml; charset=utf-8", "Depth: 1"};
    request.body = kListingPropfindBody;
    // Each arriving piece is fed to the reader, so an Error it throws (answer too large, not XML)
    // ends the transfer with that error. The reader must outlive the call.
    request.responseSink = [&reader](std::string_view bytes) { reader.feed(bytes); };
    return sendOn(session, std::move(request));
}

void WebDAVClient::download(const std::string& remotePath, const std::filesystem::path& localFile,
                            std::optional<std::int64_t> expectedSize) {
    fetchFile(*session_, remotePath, localFile, expectedSize);
}

void WebDAVClient::fetchFile(HttpSession& session, const std::string& remotePath,
                             const std::filesystem::path& localFile,
                             std::optional<std::int64_t> expectedSize) const {
    HttpRequest request("GET", buildURL(remotePath, false));
    request.responseFile = localFile;
    // An expected size caps the bytes the file may receive; without one, any length is taken.
    request.responseFileLimit = expectedSize;
    const HttpResponse response = sendOn(session, std::move(request));
    // Status 0 means no HTTP answer arrived and is reported as -1.
    if (!isSuccess(response.status))
        throw requestFailed("GET", response.status == 0 ? -1 : response.status);
}

// The file goes to a hidden name beside the target and is moved over it only once whole, so a killed
// or refused transfer never leaves a torn file under the real name.
RemoteListingEntry WebDAVClient::upload(const std::filesystem::path& localFile,
                                        const std::string& remotePath) {
    return uploadIfUnchanged(localFile, remotePath, UploadTarget{});
}

void WebDAVClient::deleteFile(const std::string& remotePath) {
    deleteOn(*session_, remotePath, UploadTarget{});
}

// Where the listing gave the file's entity tag, the server deletes only that version (412 otherwise).
void WebDAVClient::deleteOn(HttpSession& session, const std::string& remotePath,
                            const UploadTarget& seen) const {
    const std::string url = buildURL(remotePath, false);
    FPLog::write("WebDAV DELETE url=\"" + url + "\"");
    HttpRequest request("DELETE", url);
    // Only a target recorded as a file gets the precondition header from conditionFor; any other
    // kind sends an unconditional DELETE.
    const auto condition =
        seen.kind == UploadTarget::Kind::file ? conditionFor(url, seen, true) : std::nullopt;
    if (condition)
        request.headers.push_back(*condition);
    const HttpResponse response = sendOn(session, std::move(request));
    // This is checked before logging, so a missing answer throws its own error instead of logging
    // status 0.
    if (response.status == 0)
        throw requestFailedWithoutAnswer("DELETE");
    FPLog::write("WebDAV DELETE response status=" + std::to_string(response.status));
    if (response.status == 404 || response.status == 410)
        return; // already gone: what the caller wanted
    // 412 means "changed" only when a condition was sent; an unconditional 412 falls through to
    // requestFailed.
    if (condition && response.status == 412) {
        FPLog::write("WebDAV DELETE refused: the file at url=\"" + url +
                     "\" changed on the server since the listing");
        throw remote_errors::changedOnServerBeforeDeletion();
    }
    if (!isSuccess(response.status))
        throw requestFailed("DELETE", response.status);
}

// MKCOL makes one collection; its missing parents are made first, from the top.
void WebDAVClient::createDirectory(const std::string& remotePath) {
    // Each prefix not yet in knownFolders() is made in turn: "/a/b/c" gives MKCOL "/a", "/a/b",
    // "/a/b/c". Only the last one throws on an unexpected status; the parents are only logged. A
    // path without components is sent as one MKCOL of itself.
    const std::vector<std::string_view> components = pathComponents(trimmed(remotePath));
    std::string path = trimmed(remotePath).starts_with('/') ? "/" : "";
    for (std::size_t index = 0; index < components.size(); ++index) {
        path += std::string(components[index]);
        if (!knownFolders().contains(collectionKey(path)))
            mkcol(path, index + 1 == components.size());
        path += '/';
    }
    if (components.empty())
        mkcol(remotePath, true);
}

void WebDAVClient::ensureParentCollectionsForUpload(const std::string& remoteFilePath) {
    // Leading slashes go so the path compares with syncRootPathNormalized_, which is used here
    // without a leading slash.
    std::string_view f = trimmed(remoteFilePath);
    while (f.starts_with('/'))
        f.remove_prefix(1);
    if (f.empty())
        return;
    if (!syncRootKnown_) {
        FPLog::write("WebDAV ensureParents: sync root not set yet (listRecursive before upload?) — skipping "
                     "MKCOL chain");
        return;
    }
    const auto parent = parentBelowSyncRoot(f);
    if (!parent)
        return;
    // Starts at the sync root, which is taken to exist. Root "dav/u" and file "dav/u/a/b/f.txt"
    // give parent "a/b", so non-fatal MKCOLs go to "/dav/u/a" and then "/dav/u/a/b".
    std::string path = syncRootPathNormalized_;
    for (const std::string_view component : pathComponents(*parent)) {
        path += (path.empty() ? "" : "/") + std::string(component);
        if (!knownFolders().contains(collectionKey(path)))
            mkcol("/" + path, false);
    }
}

// Gives none for the root itself, for a path outside it, or for a file directly in it, since no
// slash is left: root "dav/u" with "dav/u/f.txt".
std::optional<std::string> WebDAVClient::parentBelowSyncRoot(std::string_view filePath) const {
    const std::string& root = syncRootPathNormalized_;
    if (filePath == root)
        return std::nullopt;
    // Appending "/" keeps the sibling "dav/uX/f" from passing as under "dav/u". An empty root
    // takes every path as below it.
    if (!root.empty() && !filePath.starts_with(root + "/")) {
        FPLog::write("WebDAV ensureParents: file path not under sync root (file=\"" +
                     std::string(utf8Prefix(filePath, 80)) + "\" root=\"" + root + "\")");
        return std::nullopt;
    }
    std::string_view rel = filePath.substr(root.size());
    while (rel.starts_with('/'))
        rel.remove_prefix(1);
    while (rel.ends_with('/'))
        rel.remove_suffix(1);
    const std::size_t lastSlash = rel.rfind('/');
    if (lastSlash == std::string_view::npos)
        return std::nullopt;
    return std::string(rel.substr(0, lastSlash));
}

void WebDAVClient::mkcol(const std::string& path, bool throwOnUnexpectedError) {
    const HttpResponse response = send(HttpRequest("MKCOL", buildURL(path, true)));
    const long status = response.status;
    // 405: the collection is there already. 409 (a parent missing) makes nothing known.
    if (status == 200 || status == 201 || status == 405)
        knownFolders().add(collectionKey(path));
    // 409 returns quietly even when throwOnUnexpectedError is set, so a missing parent is not
    // reported here.
    if (status == 200 || status == 201 || status == 405 || status == 409)
        return;
    // Another of the run's connections may have made the same collection a moment ago: Apache answers
    // the slower of two such requests 403 rather than 405.
    if (status == 403 && collectionExists(path)) {
        knownFolders().add(collectionKey(path));
        return;
    }
    // Any 401, and a 403 whose collection did not appear, is thrown even for non-fatal parent
    // calls.
    if (status == 401 || status == 403)
        throw mkcolNotAllowed(status, path);
    // For parents, any other status is logged (status 0 silently) and the chain goes on, so a
    // failure surfaces on a later request.
    if (!throwOnUnexpectedError) {
        if (status != 0)
            FPLog::write("WebDAV MKCOL (non-fatal) path=\"" + escapedForLog(path) +
                         "\" status=" + std::to_string(status));
        return;
    }
    if (status == 0)
        throw requestFailedWithoutAnswer("MKCOL");
    throw requestFailed("MKCOL", status);
}

bool WebDAVClient::collectionExists(const std::string& path) {
    const std::string url = buildURL(path, true);
    try {
        const HttpResponse response = propfind(url, "0", kListingPropfindBody);
        if (response.status != 207)
            return false;
        // The parent's decoded path is used as the request path so the reader keeps the
        // collection's own entry. "/dav/a/b/" becomes "/dav/a/", leaving "b/" as the entry path
        // instead of an empty one the reader drops.
        std::string parent = decodedURLPath(url);
        while (parent.ends_with('/'))
            parent.pop_back();
        parent.erase(parent.rfind('/') + 1);
        for (const auto& listed : parsePropfindResponse(response.body, parent))
            if (listed.isDirectory)
                return true;
    } catch (const Error& error) {
        // Any Error from the PROPFIND or its parsing counts as absent, so mkcol then throws
        // mkcolNotAllowed.
        FPLog::write("WebDAV PROPFIND after a refused MKCOL failed: " + error.message());
    }
    return false;
}

// Joins the components with single slashes, so components {"a", "b"} give "a/b" whatever slashes
// surrounded them in the path.
std::string WebDAVClient::collectionKey(std::string_view path) {
    std::string key;
    for (const std::string_view component : pathComponents(path))
        key += (key.empty() ? "" : "/") + std::string(component);
    return key;
}

std::optional<RemoteDiskSpace> WebDAVClient::diskSpace(const std::string& rootPath) {
    std::string lastAnswer;
    // The first candidate with a usable quota wins; otherwise only the last answer's body is kept
    // for the log.
    for (const std::string& candidate : quotaCandidates(rootPath)) {
        auto [space, answer] = fetchQuota(candidate);
        if (space)
            return space;
        lastAnswer = std::move(answer);
    }
    FPLog::write("WebDAV diskSpace: no quota in PROPFIND response (server may not support "
                 "DAV:quota-used-bytes / quota-available-bytes)");
    // At most 800 bytes are logged, and none when that prefix is not valid UTF-8, for example when
    // the cut splits a multi-byte character.
    const std::string_view snippet = std::string_view(lastAnswer).substr(0, 800);
    if (isValidUtf8(snippet))
        FPLog::write("WebDAV quota PROPFIND response snippet: " + std::string(snippet));
    return std::nullopt;
}

std::pair<std::optional<RemoteDiskSpace>, std::string> WebDAVClient::fetchQuota(const std::string& path) {
    // Errors from propfind (no answer, an oversized body) leave diskSpace; only a non-2xx status
    // or an unparsable quota moves on to the next candidate.
    HttpResponse response = propfind(buildURL(path, true), "0", kQuotaPropfindBody);
    std::optional<RemoteDiskSpace> space;
    if (isSuccess(response.status)) {
        if (const auto quota = parseQuotaPropfind(response.body))
            space = diskSpaceOf(quota->first, quota->second);
    }
    return {space, std::move(response.body)};
}

} // namespace tarnwick
