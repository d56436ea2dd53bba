#include "remote/webdav/WebDAVClient.h"

#include "config/FPLog.h"
#include "remote/RemoteErrors.h"
#include "remote/SentFileState.h"
#include "remote/UploadTemporaryNames.h"
#include "remote/webdav/WebDAVErrors.h"
#include "remote/webdav/WebDAVMultistatus.h"
#include "remote/webdav/WebDAVPaths.h"
#include "remote/webdav/WebDAVRequests.h"

#include <atomic>
#include <curl/curl.h>
#include <functional>
#include <thread>

namespace tarnwick {

using namespace webdav;

namespace {

// A hidden name in the target's folder, unique to this upload and stamped with the drive's stamp;
// listings report it as an upload leftover, never as a file to sync.
std::string temporaryUploadPath(const std::string& remotePath, std::string_view stamp) {
    const std::size_t slash = remotePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : remotePath.substr(0, slash + 1);
    return folder + uploadTemporaryName(kWebDAVTemporaryPrefix, stamp);
}

// Answers of servers (or proxies) that do not do MOVE at all, as opposed to a MOVE that failed.
bool isMoveRefusal(long status) noexcept {
    return status == 403 || status == 405 || status == 501 || status == 502;
}

// No connection, or an answer saying the server is busy: nothing of the transfer was done.
bool turnedAway(const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        if (error.domain() == kWebDAVErrorDomain)
            return error.code() == 429 || error.code() == 503;
        return error.domain() == "libcurl" && error.code() == CURLE_COULDNT_CONNECT;
    } catch (...) {
    }
    return false;
}

} // namespace

// Runs `task(session, index)` for every index below `count`, on up to `workers` threads, each with its
// own session so its connection stays open from one task to the next (the client's own is one of them).
void WebDAVClient::onWorkers(std::size_t count, std::size_t workers,
                             const std::function<void(HttpSession&, std::size_t)>& task) {
    workers = std::min(count, workers);
    while (extraSessions_.size() + 1 < workers)
        extraSessions_.push_back(std::make_unique<HttpSession>());
    std::atomic<std::size_t> next{0};
    const auto work = [&](HttpSession& session) {
        for (std::size_t index = next++; index < count; index = next++)
            task(session, index);
    };
    std::vector<std::thread> threads;
    for (std::size_t worker = 0; worker + 1 < workers; ++worker)
        threads.emplace_back(work, std::ref(*extraSessions_[worker]));
    work(*session_);
    for (auto& thread : threads)
        thread.join();
}

// Runs `transfer(session, index)` for each of `indexes`, several at once. Those a busy server turned
// away (no connection, or an answer saying it is busy) go again one at a time on the client's own
// connection, and that answer stands.
void WebDAVClient::sideBySide(const std::vector<std::size_t>& indexes, std::vector<RemoteFileResult>& results,
                              const std::function<void(HttpSession&, std::size_t)>& transfer) {
    const auto transferOne = [&](HttpSession& session, std::size_t index) {
        try {
            transfer(session, index);
            results[index].failure = nullptr;
        } catch (...) {
            results[index].failure = std::current_exception();
        }
    };
    onWorkers(indexes.size(), kTransfersSideBySide,
              [&](HttpSession& session, std::size_t slot) { transferOne(session, indexes[slot]); });
    for (const auto index : indexes)
        if (results[index].failure && turnedAway(results[index].failure))
            transferOne(*session_, index);
}

// The parent collections are made first, one after another (files share them); then the files go
// side by side.
std::vector<RemoteFileResult> WebDAVClient::uploadFiles(const std::vector<RemoteUploadRequest>& requests) {
    std::vector<RemoteFileResult> results(requests.size());
    std::vector<std::size_t> ready;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        try {
            ensureParentCollectionsForUpload(requests[index].remotePath);
            ready.push_back(index);
        } catch (...) {
            results[index].failure = std::current_exception();
        }
    }
    sideBySide(ready, results, [&](HttpSession& session, std::size_t index) {
        results[index].listed = sendFile(session, requests[index]);
    });
    return results;
}

std::vector<RemoteFileResult>
WebDAVClient::downloadFiles(const std::vector<RemoteDownloadRequest>& requests) {
    std::vector<RemoteFileResult> results(requests.size());
    std::vector<std::size_t> all(requests.size());
    for (std::size_t index = 0; index < all.size(); ++index)
        all[index] = index;
    sideBySide(all, results, [&](HttpSession& session, std::size_t index) {
        fetchFile(session, requests[index].remotePath, requests[index].localFile,
                  requests[index].expectedSize);
    });
    return results;
}

// Another computer may write the file while this one uploads. A file that appeared since the listing
// is never written over (the server checks); one replaced since then is noticed just before the move.
RemoteListingEntry WebDAVClient::uploadIfUnchanged(const std::filesystem::path& localFile,
                                                   const std::string& remotePath,
                                                   const UploadTarget& target) {
    ensureParentCollectionsForUpload(remotePath);
    return sendFile(*session_, {localFile, remotePath, target});
}

// The upload itself, its parent collections there: safe to run on several sessions at once. A file
// written on this computer while it was sent is not put in place: what arrived may mix two versions.
RemoteListingEntry WebDAVClient::sendFile(HttpSession& session, const RemoteUploadRequest& upload) {
    const std::string url = buildURL(upload.remotePath, false);
    const auto& target = upload.target;
    if (moveRefused_) {
        confirmTargetUnchanged(session, url, target);
        put(session, upload.localFile, url, target);
        return listedFile(session, upload.remotePath, url);
    }
    const std::string temporaryURL = buildURL(temporaryUploadPath(upload.remotePath, uploadStamp()), false);
    bool moved = false;
    try {
        const SentFileState sending(upload.localFile);
        put(session, upload.localFile, temporaryURL, UploadTarget{});
        sending.requireUnchanged();
        confirmTargetUnchanged(session, url, target);
        moved = moveIntoPlace(session, temporaryURL, url, target);
    } catch (const Error& error) {
        if (remote_errors::isLocalFileChangedWhileSent(error))
            FPLog::write("WebDAV upload not put in place: the local file changed while it was sent url=\"" +
                         url + "\"");
        deleteQuietly(session, temporaryURL);
        throw;
    }
    if (moved)
        return listedFile(session, upload.remotePath, url);
    deleteQuietly(session, temporaryURL);
    if (!moveRefused_.exchange(true))
        FPLog::write(
            "WebDAV server refused MOVE; uploading straight to the final names for the rest of this run");
    put(session, upload.localFile, url, target);
    return listedFile(session, upload.remotePath, url);
}

// The server refuses the write (412) where the file at `url` is not the one `target` names: none there
// (If-None-Match), or one with another entity tag.
void WebDAVClient::put(HttpSession& session, const std::filesystem::path& localFile, const std::string& url,
                       const UploadTarget& target) const {
    FPLog::write("WebDAV PUT url=\"" + url + "\"");
    HttpRequest request("PUT", url);
    request.headers = {"Content-Type: application/octet-stream"};
    const auto condition = conditionFor(url, target, true);
    if (condition)
        request.headers.push_back(*condition);
    request.bodyFile = localFile;
    const HttpResponse response = sendOn(session, std::move(request));
    if (response.status == 0)
        throw requestFailedWithoutAnswer("PUT");
    FPLog::write("WebDAV PUT response status=" + std::to_string(response.status));
    if (condition && response.status == 412)
        throw remote_errors::changedOnServer();
    if (!isSuccess(response.status))
        throw requestFailed("PUT", response.status);
}

// The condition that the file at `url` is still what `target` names, as a request header; none where
// nothing is known. If-Match compares strongly and applies to the request's own file; the WebDAV If
// header names the file it is about and compares weakly, so it serves a MOVE (whose own file is the
// source) and a weak tag (servers tag a file written within the last second weakly).
std::optional<std::string> WebDAVClient::conditionFor(const std::string& url, const UploadTarget& target,
                                                      bool aboutRequestedFile) {
    if (target.kind == UploadTarget::Kind::nothing)
        return aboutRequestedFile ? std::optional<std::string>("If-None-Match: *") : std::nullopt;
    if (target.kind != UploadTarget::Kind::file || target.etag.empty())
        return std::nullopt;
    if (aboutRequestedFile && !target.etag.starts_with("W/"))
        return "If-Match: " + target.etag;
    return "If: <" + url + "> ([" + target.etag + "])";
}

void WebDAVClient::deleteFileIfUnchanged(const std::string& remotePath, const UploadTarget& seen) {
    deleteOn(*session_, remotePath, seen);
}

std::vector<RemoteFileResult>
WebDAVClient::deleteFilesIfUnchanged(const std::vector<RemoteDeleteRequest>& requests) {
    std::vector<RemoteFileResult> results(requests.size());
    for (std::size_t index = 0; index < requests.size(); ++index) {
        try {
            deleteOn(*session_, requests[index].remotePath, requests[index].seen);
        } catch (...) {
            results[index].failure = std::current_exception();
        }
    }
    return results;
}

// Only an answer that shows another file stops the upload: a target that is gone is written (an edit
// outweighs a deletion), and one that cannot be asked for is written as before.
void WebDAVClient::confirmTargetUnchanged(HttpSession& session, const std::string& url,
                                          const UploadTarget& target) const {
    if (target.kind != UploadTarget::Kind::file)
        return;
    if (target.admits(listedFile(session, "", url)))
        return;
    FPLog::write("WebDAV upload stopped: the file at url=\"" + url +
                 "\" changed on the server since the listing");
    throw remote_errors::changedOnServer();
}

// Asks for the file alone, with the listing's properties, so the answer reads exactly as a listing
// would. An answer that cannot be read leaves the size and time unknown.
RemoteListingEntry WebDAVClient::listedFile(HttpSession& session, const std::string& remotePath,
                                            const std::string& url) const {
    RemoteListingEntry entry{remotePath, 0, false, std::nullopt};
    try {
        HttpRequest request("PROPFIND", url);
        request.headers = {"Content-Type: application/xml; charset=utf-8", "Depth: 0"};
        request.body = kListingPropfindBody;
        const HttpResponse response = sendOn(session, std::move(request));
        if (response.status != 207)
            return entry;
        auto folderPath = decodedURLPath(url);
        folderPath.erase(folderPath.rfind('/') + 1);
        for (const auto& listed : parsePropfindResponse(response.body, folderPath))
            if (!listed.isDirectory)
                return {remotePath, listed.size, false, listed.mtime, listed.sizeKnown, listed.etag};
    } catch (const Error& error) {
        FPLog::write("WebDAV PROPFIND of one file failed: " + error.message());
    }
    return entry;
}

// "Overwrite: F" keeps a file that appeared since the listing; the If header keeps one that was
// rewritten (If-Match or If-None-Match here would be about the temporary, the request's own file).
bool WebDAVClient::moveIntoPlace(HttpSession& session, const std::string& fromURL, const std::string& toURL,
                                 const UploadTarget& target) const {
    const bool onlyWhereNothingIs = target.kind == UploadTarget::Kind::nothing;
    HttpRequest request("MOVE", fromURL);
    request.headers = {"Destination: " + toURL, onlyWhereNothingIs ? "Overwrite: F" : "Overwrite: T"};
    const auto condition = conditionFor(toURL, target, false);
    if (condition)
        request.headers.push_back(*condition);
    const HttpResponse response = sendOn(session, std::move(request));
    FPLog::write("WebDAV MOVE response status=" + std::to_string(response.status));
    if (isSuccess(response.status))
        return true;
    if ((onlyWhereNothingIs || condition) && response.status == 412)
        throw remote_errors::changedOnServer();
    if (isMoveRefusal(response.status))
        return false;
    if (response.status == 0)
        throw requestFailedWithoutAnswer("MOVE");
    throw requestFailed("MOVE", response.status);
}

void WebDAVClient::deleteQuietly(HttpSession& session, const std::string& url) const noexcept {
    try {
        // Also, and above all, when the upload was stopped for quitting.
        sendOn(session, HttpRequest("DELETE", url), false);
    } catch (const Error& error) {
        FPLog::write("WebDAV could not remove the temporary upload: " + error.message());
    }
}

} // namespace tarnwick
