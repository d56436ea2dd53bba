#pragma once

#include "remote/SyncRemoteClient.h"
#include "remote/webdav/HttpSession.h"
#include "remote/webdav/WebDAVMultistatus.h"

#include "platform/Error.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tarnwick {

namespace webdav {

// How far a listing walks before it takes the server for hostile or broken: folders deeper than
// `maxDepth` are unreadable, and one folder's answer past `answer` fails that folder.
struct ListingLimits {
    int maxDepth = 256;
    ListingAnswerLimits answer;
};

struct PendingFolder;

// What one listing request brought back, before the walk judges it.
struct CollectionAnswer {
    std::string url;
    HttpResponse response;
    std::vector<PropfindEntry> entries;
    // The request (or reading its answer) failed without a status to judge.
    std::optional<Error> error;
};

// Sibling folders listed at once, each request on its own reused connection: each folder costs a round
// trip, so at real latencies the listing takes as many round trips as the tree has folders over this.
inline constexpr std::size_t kConcurrentListingRequests = 8;
// Files of one transfer batch on their way at once, each on its own reused connection (a run has
// several clients, each with its batches).
inline constexpr std::size_t kTransfersSideBySide = 8;

} // namespace webdav

// The client for WebDAV servers: PROPFIND lists (the collections of one tree level at once) and reads quota,
// GET downloads, PUT uploads, DELETE removes, MKCOL creates collections. Every request carries Basic
// authentication; port 80 speaks http, every other port https with the certificate verified.
// Errors carry the domain "WebDAV" and the HTTP status as code; failures of the transport itself come
// through unchanged (domain "libcurl"). One thread at a time; operations block.
class WebDAVClient final : public SyncRemoteClient {
public:
    explicit WebDAVClient(webdav::ListingLimits limits = {});
    ~WebDAVClient() override;

    // Stores the address and the credential; no network traffic.
    void connect(const std::string& host, std::int64_t port, const std::string& username,
                 const std::string& password) override;
    // Sub-collections that answer 403 or 404 are left out and named in `unreadableDirectories`; a 403
    // on the root itself fails with code 403.
    RemoteListing listRecursive(const std::string& root) override;
    // Also takes the sync root the other connection's listing found, so that uploads on this one make
    // the missing parent collections below it.
    void shareKnownFolders(const SyncRemoteClient& other) override;
    void download(const std::string& remotePath, const std::filesystem::path& localFile,
                  std::optional<std::int64_t> expectedSize = std::nullopt) override;
    // Creates the missing parent collections below the sync root of the last listing first (those the
    // listing showed or a connection of the run made are known and not asked for again).
    RemoteListingEntry upload(const std::filesystem::path& localFile, const std::string& remotePath) override;
    // Where nothing is expected, the file goes in with MOVE "Overwrite: F" (PUT "If-None-Match: *" once
    // MOVE was refused); where a file is, the target is asked for again just before it is replaced, and
    // the replacing request carries the entity tag the listing gave, so the server refuses (412) to
    // replace another version. A local file written while it was sent is not put in place
    // (remote_errors::localFileChangedWhileSent).
    RemoteListingEntry uploadIfUnchanged(const std::filesystem::path& localFile,
                                         const std::string& remotePath, const UploadTarget& target) override;
    // The files go several at once (see kTransfersSideBySide), each as uploadIfUnchanged or download
    // sends it.
    std::vector<RemoteFileResult> uploadFiles(const std::vector<RemoteUploadRequest>& requests) override;
    std::vector<RemoteFileResult> downloadFiles(const std::vector<RemoteDownloadRequest>& requests) override;
    std::size_t filesPerBatch() const noexcept override { return kFilesPerBatch; }
    // A file that is not there counts as deleted.
    void deleteFile(const std::string& remotePath) override;
    // With the entity tag the listing gave (If-Match, or the If header for a weak tag), so the server
    // refuses (412) to delete a version this computer never saw.
    void deleteFileIfUnchanged(const std::string& remotePath, const UploadTarget& seen) override;
    std::vector<RemoteFileResult>
    deleteFilesIfUnchanged(const std::vector<RemoteDeleteRequest>& requests) override;
    // MKCOL for each missing parent from the top, then for the collection; one already there (405)
    // is not a failure.
    void createDirectory(const std::string& remotePath) override;
    // Quota of the root, then of the server root; none when neither answers one.
    std::optional<RemoteDiskSpace> diskSpace(const std::string& rootPath) override;

    const std::string& baseURLString() const noexcept { return baseURLString_; }
    // Throws Error("WebDAV", 2, "Invalid URL").
    std::string buildURL(const std::string& path, bool isDirectory) const;
    std::string stripRedundantSyncRootPrefix(const std::string& path) const;

private:
    struct Credential {
        std::string username;
        std::string password;
    };
    struct ListingWalk;

    webdav::HttpResponse send(webdav::HttpRequest request);
    // Every request but a clean-up (`cancellable` false) ends early once the run is cancelled.
    webdav::HttpResponse sendOn(webdav::HttpSession& session, webdav::HttpRequest request,
                                bool cancellable = true) const;
    webdav::HttpResponse propfind(const std::string& url, const char* depth, const char* body);
    webdav::HttpResponse listingPropfind(const std::string& url, webdav::MultistatusReader& reader,
                                         webdav::HttpSession& session) const;

    bool startVisit(const std::string& path, const webdav::PendingFolder& folder, ListingWalk& walk) const;
    webdav::CollectionAnswer fetchCollection(const std::string& key, webdav::HttpSession& session) const;
    std::vector<webdav::CollectionAnswer> fetchCollections(const std::vector<webdav::PendingFolder>& folders);
    std::vector<webdav::PropfindEntry> readCollection(const std::string& key, const std::string& path,
                                                      const std::string& prefix, ListingWalk& walk,
                                                      webdav::CollectionAnswer answer);
    std::vector<webdav::PropfindEntry> mergeRootListing(const std::string& key, const std::string& firstURL,
                                                        std::vector<webdav::PropfindEntry> entries);
    void mapEntries(const std::vector<webdav::PropfindEntry>& entries, const webdav::PendingFolder& folder,
                    ListingWalk& walk);
    std::optional<webdav::PendingFolder> childFolder(const webdav::PendingFolder& parent,
                                                     const std::string& name, const std::string& hrefPath,
                                                     const std::string& rel, ListingWalk& walk) const;

    // Transfers handed over at once: three times the workers, so a batch keeps them busy.
    static constexpr std::size_t kFilesPerBatch = 24;

    void onWorkers(std::size_t count, std::size_t workers,
                   const std::function<void(webdav::HttpSession&, std::size_t)>& task);
    void sideBySide(const std::vector<std::size_t>& indexes, std::vector<RemoteFileResult>& results,
                    const std::function<void(webdav::HttpSession&, std::size_t)>& transfer);
    void fetchFile(webdav::HttpSession& session, const std::string& remotePath,
                   const std::filesystem::path& localFile, std::optional<std::int64_t> expectedSize) const;
    RemoteListingEntry sendFile(webdav::HttpSession& session, const RemoteUploadRequest& upload);
    void put(webdav::HttpSession& session, const std::filesystem::path& localFile, const std::string& url,
             const UploadTarget& target) const;
    // True when the server moved the file into place; false when it refused MOVE.
    bool moveIntoPlace(webdav::HttpSession& session, const std::string& fromURL, const std::string& toURL,
                       const UploadTarget& target) const;
    static std::optional<std::string> conditionFor(const std::string& url, const UploadTarget& target,
                                                   bool aboutRequestedFile);
    void deleteOn(webdav::HttpSession& session, const std::string& remotePath,
                  const UploadTarget& seen) const;
    // Throws remote_errors::changedOnServer when the target shows another file than `target`.
    void confirmTargetUnchanged(webdav::HttpSession& session, const std::string& url,
                                const UploadTarget& target) const;
    void deleteQuietly(webdav::HttpSession& session, const std::string& url) const noexcept;
    void ensureParentCollectionsForUpload(const std::string& remoteFilePath);
    RemoteListingEntry listedFile(webdav::HttpSession& session, const std::string& remotePath,
                                  const std::string& url) const;
    // The folder part of a file path relative to the sync root, or none when there is nothing to create.
    std::optional<std::string> parentBelowSyncRoot(std::string_view filePath) const;
    void mkcol(const std::string& path, bool throwOnUnexpectedError);
    bool collectionExists(const std::string& path);
    // The collection's path as the known-collection set keeps it: components joined by "/".
    static std::string collectionKey(std::string_view path);
    std::pair<std::optional<RemoteDiskSpace>, std::string> fetchQuota(const std::string& path);

    std::string baseURLString_;
    std::optional<Credential> credential_;
    std::string syncRootPathNormalized_;
    // Set by the first listing. The server root normalises to "", so emptiness cannot say it.
    bool syncRootKnown_ = false;
    webdav::ListingLimits limits_;
    // Set once the server refused MOVE: the rest of the run uploads straight to the final names.
    std::atomic<bool> moveRefused_{false};
    std::unique_ptr<webdav::HttpSession> session_;
    // The sessions of the listing's and the uploads' further workers, kept so their connections are
    // reused level after level and batch after batch.
    std::vector<std::unique_ptr<webdav::HttpSession>> extraSessions_;
};

} // namespace tarnwick
