#include "remote/webdav/WebDAVClient.h"

#include "config/FPLog.h"
#include "platform/Utf8.h"
#include "remote/webdav/WebDAVErrors.h"
#include "remote/webdav/WebDAVMultistatus.h"
#include "remote/webdav/WebDAVPaths.h"
#include "remote/webdav/WebDAVRequests.h"
#include "remote/webdav/WebDAVText.h"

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

// Used plus available bytes as a disk space, or none when the total is below 1 or cannot be formed.
std::optional<RemoteDiskSpace> diskSpaceOf(std::int64_t used, std::int64_t available) {
    if (available > 0 && used > std::numeric_limits<std::int64_t>::max() - available)
        return std::nullopt;
    if (available < 0 && used < std::numeric_limits<std::int64_t>::min() - available)
        return std::nullopt;
    const std::int64_t total = used + available;
    if (total < 1)
        return std::nullopt;
    return RemoteDiskSpace{used, total};
}

} // namespace

WebDAVClient::WebDAVClient() : session_(std::make_unique<HttpSession>()) {}

WebDAVClient::~WebDAVClient() = default;

void WebDAVClient::connect(const std::string& host, std::int64_t port, const std::string& username,
                           const std::string& password) {
    baseURLString_ = webdavBaseURL(host, port);
    credential_ = Credential{username, password};
    FPLog::write("WebDAV client ready " + baseURLString_);
}

std::string WebDAVClient::buildURL(const std::string& path, bool isDirectory) const {
    return buildWebDAVURL(baseURLString_, path, isDirectory);
}

std::string WebDAVClient::stripRedundantSyncRootPrefix(const std::string& path) const {
    return webdav::stripRedundantSyncRootPrefix(path, syncRootPathNormalized_);
}

HttpResponse WebDAVClient::send(HttpRequest request) {
    request.headers.push_back(std::string("User-Agent: ") + kUserAgent);
    if (credential_ && !credential_->username.empty() && !credential_->password.empty())
        request.headers.push_back("Authorization: Basic " +
                                  base64Encoded(credential_->username + ":" + credential_->password));
    return session_->perform(request);
}

HttpResponse WebDAVClient::propfind(const std::string& url, const char* depth, const char* body) {
    HttpRequest request("PROPFIND", url);
    request.headers = {"Content-Type: application/xml; charset=utf-8", std::string("Depth: ") + depth};
    request.body = body;
    return send(std::move(request));
}

void WebDAVClient::download(const std::string& remotePath, const std::filesystem::path& localFile) {
    HttpRequest request("GET", buildURL(remotePath, false));
    request.responseFile = localFile;
    const HttpResponse response = send(std::move(request));
    if (!isSuccess(response.status))
        throw requestFailed("GET", response.status == 0 ? -1 : response.status);
}

RemoteListingEntry WebDAVClient::upload(const std::filesystem::path& localFile,
                                        const std::string& remotePath) {
    ensureParentCollectionsForUpload(remotePath);
    const std::string url = buildURL(remotePath, false);
    FPLog::write("WebDAV PUT url=\"" + url + "\"");
    HttpRequest request("PUT", url);
    request.headers = {"Content-Type: application/octet-stream"};
    request.bodyFile = localFile;
    const HttpResponse response = send(std::move(request));
    if (response.status == 0)
        throw requestFailedWithoutAnswer("PUT");
    FPLog::write("WebDAV PUT response status=" + std::to_string(response.status));
    if (!isSuccess(response.status))
        throw requestFailed("PUT", response.status);
    return listedAfterUpload(remotePath, url);
}

// Asks for the file alone, with the listing's properties, so the answer reads exactly as a listing
// would. An answer that cannot be read leaves the size and time unknown: the upload itself worked.
RemoteListingEntry WebDAVClient::listedAfterUpload(const std::string& remotePath, const std::string& url) {
    RemoteListingEntry entry{remotePath, 0, false, std::nullopt};
    try {
        const HttpResponse response = propfind(url, "0", kListingPropfindBody);
        if (response.status != 207)
            return entry;
        auto folderPath = decodedURLPath(url);
        folderPath.erase(folderPath.rfind('/') + 1);
        for (const auto& listed : parsePropfindResponse(response.body, folderPath))
            if (!listed.isDirectory)
                return {remotePath, listed.size, false, listed.mtime};
    } catch (const Error& error) {
        FPLog::write("WebDAV PROPFIND after PUT failed: " + error.message());
    }
    return entry;
}

void WebDAVClient::deleteFile(const std::string& remotePath) {
    const std::string url = buildURL(remotePath, false);
    FPLog::write("WebDAV DELETE url=\"" + url + "\"");
    const HttpResponse response = send(HttpRequest("DELETE", url));
    if (response.status == 0)
        throw requestFailedWithoutAnswer("DELETE");
    FPLog::write("WebDAV DELETE response status=" + std::to_string(response.status));
    if (!isSuccess(response.status))
        throw requestFailed("DELETE", response.status);
}

void WebDAVClient::createDirectory(const std::string& remotePath) {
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
    if (status == 200 || status == 201 || status == 405 || status == 409)
        return;
    if (status == 401 || status == 403)
        throw mkcolNotAllowed(status, path);
    if (!throwOnUnexpectedError) {
        if (status != 0)
            FPLog::write("WebDAV MKCOL (non-fatal) path=\"" + path + "\" status=" + std::to_string(status));
        return;
    }
    if (status == 0)
        throw requestFailedWithoutAnswer("MKCOL");
    throw requestFailed("MKCOL", status);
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
