#include "remote/webdav/WebDAVClient.h"

#include "config/FPLog.h"
#include "platform/LogText.h"
#include "platform/Utf8.h"
#include "platform/Uuid.h"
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

bool isSuccess(long status) noexcept {
    return status >= 200 && status <= 299;
}

// The server root is asked second: quotas are often set on the account's home, not on a sub-folder.
std::vector<std::string> quotaCandidates(const std::string& rootPath) {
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
    if (used > std::numeric_limits<std::int64_t>::max() - available)
        return std::nullopt;
    const std::int64_t total = used + available;
    if (total < 1)
        return std::nullopt;
    return RemoteDiskSpace{used, total};
}

// A hidden name in the target's folder, unique to this upload; listings leave dot-names out.
std::string temporaryUploadPath(const std::string& remotePath) {
    const std::size_t slash = remotePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : remotePath.substr(0, slash + 1);
    return folder + ".tarnwick-upload-" + Uuid::generate().text() + ".part";
}

// Answers of servers (or proxies) that do not do MOVE at all, as opposed to a MOVE that failed.
bool isMoveRefusal(long status) noexcept {
    return status == 403 || status == 405 || status == 501 || status == 502;
}

} // namespace

WebDAVClient::WebDAVClient(ListingLimits limits)
    : limits_(limits), session_(std::make_unique<HttpSession>()) {}

WebDAVClient::~WebDAVClient() = default;

void WebDAVClient::shareKnownFolders(const SyncRemoteClient& other) {
    SyncRemoteClient::shareKnownFolders(other);
    if (const auto* listed = dynamic_cast<const WebDAVClient*>(&other); listed && listed->syncRootKnown_) {
        syncRootPathNormalized_ = listed->syncRootPathNormalized_;
        syncRootKnown_ = true;
    }
}

void WebDAVClient::connect(const std::string& host, std::int64_t port, const std::string& username,
                           const std::string& password) {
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

HttpResponse WebDAVClient::sendOn(HttpSession& session, HttpRequest request) const {
    request.headers.push_back(std::string("User-Agent: ") + kUserAgent);
    if (credential_ && !credential_->username.empty() && !credential_->password.empty())
        request.headers.push_back("Authorization: Basic " +
                                  base64Encoded(credential_->username + ":" + credential_->password));
    const auto window = std::chrono::duration_cast<std::chrono::seconds>(limits().lowRateWindow);
    session.setMinimumRate(limits().minimumRate, std::max(window, std::chrono::seconds(1)));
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
    request.responseSink = [&reader](std::string_view bytes) { reader.feed(bytes); };
    return sendOn(session, std::move(request));
}

void WebDAVClient::download(const std::string& remotePath, const std::filesystem::path& localFile,
                            std::optional<std::int64_t> expectedSize) {
    HttpRequest request("GET", buildURL(remotePath, false));
    request.responseFile = localFile;
    request.responseFileLimit = expectedSize;
    const HttpResponse response = send(std::move(request));
    if (!isSuccess(response.status))
        throw requestFailed("GET", response.status == 0 ? -1 : response.status);
}

// The file goes to a hidden name beside the target and is moved over it only once whole, so a killed
// or refused transfer never leaves a torn file under the real name.
RemoteListingEntry WebDAVClient::upload(const std::filesystem::path& localFile,
                                        const std::string& remotePath) {
    return uploadIfUnchanged(localFile, remotePath, UploadTarget{});
}

// Another computer may write the file while this one uploads. A file that appeared since the listing
// is never written over (the server checks); one replaced since then is noticed just before the move.
RemoteListingEntry WebDAVClient::uploadIfUnchanged(const std::filesystem::path& localFile,
                                                   const std::string& remotePath,
                                                   const UploadTarget& target) {
    ensureParentCollectionsForUpload(remotePath);
    const std::string url = buildURL(remotePath, false);
    const bool onlyWhereNothingIs = target.kind == UploadTarget::Kind::nothing;
    if (moveRefused_) {
        confirmTargetUnchanged(url, target);
        put(localFile, url, onlyWhereNothingIs);
        return listedFile(remotePath, url);
    }
    const std::string temporaryURL = buildURL(temporaryUploadPath(remotePath), false);
    bool moved = false;
    try {
        put(localFile, temporaryURL);
        confirmTargetUnchanged(url, target);
        moved = moveIntoPlace(temporaryURL, url, onlyWhereNothingIs);
    } catch (const Error&) {
        deleteQuietly(temporaryURL);
        throw;
    }
    if (moved)
        return listedFile(remotePath, url);
    deleteQuietly(temporaryURL);
    moveRefused_ = true;
    FPLog::write(
        "WebDAV server refused MOVE; uploading straight to the final names for the rest of this run");
    put(localFile, url, onlyWhereNothingIs);
    return listedFile(remotePath, url);
}

void WebDAVClient::put(const std::filesystem::path& localFile, const std::string& url,
                       bool onlyWhereNothingIs) {
    FPLog::write("WebDAV PUT url=\"" + url + "\"");
    HttpRequest request("PUT", url);
    request.headers = {"Content-Type: application/octet-stream"};
    if (onlyWhereNothingIs)
        request.headers.push_back("If-None-Match: *");
    request.bodyFile = localFile;
    const HttpResponse response = send(std::move(request));
    if (response.status == 0)
        throw requestFailedWithoutAnswer("PUT");
    FPLog::write("WebDAV PUT response status=" + std::to_string(response.status));
    if (onlyWhereNothingIs && response.status == 412)
        throw remote_errors::changedOnServer();
    if (!isSuccess(response.status))
        throw requestFailed("PUT", response.status);
}

// Only an answer that shows another file stops the upload: a target that is gone is written (an edit
// outweighs a deletion), and one that cannot be asked for is written as before.
void WebDAVClient::confirmTargetUnchanged(const std::string& url, const UploadTarget& target) {
    if (target.kind != UploadTarget::Kind::file)
        return;
    if (target.admits(listedFile("", url)))
        return;
    FPLog::write("WebDAV upload stopped: the file at url=\"" + url +
                 "\" changed on the server since the listing");
    throw remote_errors::changedOnServer();
}

// Asks for the file alone, with the listing's properties, so the answer reads exactly as a listing
// would. An answer that cannot be read leaves the size and time unknown.
RemoteListingEntry WebDAVClient::listedFile(const std::string& remotePath, const std::string& url) {
    RemoteListingEntry entry{remotePath, 0, false, std::nullopt};
    try {
        const HttpResponse response = propfind(url, "0", kListingPropfindBody);
        if (response.status != 207)
            return entry;
        auto folderPath = decodedURLPath(url);
        folderPath.erase(folderPath.rfind('/') + 1);
        for (const auto& listed : parsePropfindResponse(response.body, folderPath))
            if (!listed.isDirectory)
                return {remotePath, listed.size, false, listed.mtime, listed.sizeKnown};
    } catch (const Error& error) {
        FPLog::write("WebDAV PROPFIND of one file failed: " + error.message());
    }
    return entry;
}

bool WebDAVClient::moveIntoPlace(const std::string& fromURL, const std::string& toURL,
                                 bool onlyWhereNothingIs) {
    HttpRequest request("MOVE", fromURL);
    request.headers = {"Destination: " + toURL, onlyWhereNothingIs ? "Overwrite: F" : "Overwrite: T"};
    const HttpResponse response = send(std::move(request));
    FPLog::write("WebDAV MOVE response status=" + std::to_string(response.status));
    if (isSuccess(response.status))
        return true;
    if (onlyWhereNothingIs && response.status == 412)
        throw remote_errors::changedOnServer();
    if (isMoveRefusal(response.status))
        return false;
    if (response.status == 0)
        throw requestFailedWithoutAnswer("MOVE");
    throw requestFailed("MOVE", response.status);
}

void WebDAVClient::deleteQuietly(const std::string& url) noexcept {
    try {
        send(HttpRequest("DELETE", url));
    } catch (const Error& error) {
        FPLog::write("WebDAV could not remove the temporary upload: " + error.message());
    }
}

void WebDAVClient::deleteFile(const std::string& remotePath) {
    const std::string url = buildURL(remotePath, false);
    FPLog::write("WebDAV DELETE url=\"" + url + "\"");
    const HttpResponse response = send(HttpRequest("DELETE", url));
    if (response.status == 0)
        throw requestFailedWithoutAnswer("DELETE");
    FPLog::write("WebDAV DELETE response status=" + std::to_string(response.status));
    if (response.status == 404 || response.status == 410)
        return; // already gone: what the caller wanted
    if (!isSuccess(response.status))
        throw requestFailed("DELETE", response.status);
}

// MKCOL makes one collection; its missing parents are made first, from the top.
void WebDAVClient::createDirectory(const std::string& remotePath) {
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
    std::string path = syncRootPathNormalized_;
    for (const std::string_view component : pathComponents(*parent)) {
        path += (path.empty() ? "" : "/") + std::string(component);
        if (!knownFolders().contains(collectionKey(path)))
            mkcol("/" + path, false);
    }
}

std::optional<std::string> WebDAVClient::parentBelowSyncRoot(std::string_view filePath) const {
    const std::string& root = syncRootPathNormalized_;
    if (filePath == root)
        return std::nullopt;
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
    if (status == 200 || status == 201 || status == 405 || status == 409)
        return;
    // Another of the run's connections may have made the same collection a moment ago: Apache answers
    // the slower of two such requests 403 rather than 405.
    if (status == 403 && collectionExists(path)) {
        knownFolders().add(collectionKey(path));
        return;
    }
    if (status == 401 || status == 403)
        throw mkcolNotAllowed(status, path);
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
        std::string parent = decodedURLPath(url);
        while (parent.ends_with('/'))
            parent.pop_back();
        parent.erase(parent.rfind('/') + 1);
        for (const auto& listed : parsePropfindResponse(response.body, parent))
            if (listed.isDirectory)
                return true;
    } catch (const Error& error) {
        FPLog::write("WebDAV PROPFIND after a refused MKCOL failed: " + error.message());
    }
    return false;
}

std::string WebDAVClient::collectionKey(std::string_view path) {
    std::string key;
    for (const std::string_view component : pathComponents(path))
        key += (key.empty() ? "" : "/") + std::string(component);
    return key;
}

std::optional<RemoteDiskSpace> WebDAVClient::diskSpace(const std::string& rootPath) {
    std::string lastAnswer;
    for (const std::string& candidate : quotaCandidates(rootPath)) {
        auto [space, answer] = fetchQuota(candidate);
        if (space)
            return space;
        lastAnswer = std::move(answer);
    }
    FPLog::write("WebDAV diskSpace: no quota in PROPFIND response (server may not support "
                 "DAV:quota-used-bytes / quota-available-bytes)");
    const std::string_view snippet = std::string_view(lastAnswer).substr(0, 800);
    if (isValidUtf8(snippet))
        FPLog::write("WebDAV quota PROPFIND response snippet: " + std::string(snippet));
    return std::nullopt;
}

std::pair<std::optional<RemoteDiskSpace>, std::string> WebDAVClient::fetchQuota(const std::string& path) {
    HttpResponse response = propfind(buildURL(path, true), "0", kQuotaPropfindBody);
    std::optional<RemoteDiskSpace> space;
    if (isSuccess(response.status)) {
        if (const auto quota = parseQuotaPropfind(response.body))
            space = diskSpaceOf(quota->first, quota->second);
    }
    return {space, std::move(response.body)};
}

} // namespace tarnwick
