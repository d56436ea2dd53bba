#pragma once

#include "platform/CancellationToken.h"
#include "remote/KnownRemoteFolders.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

// One file or directory below a listed root.
struct RemoteListingEntry {
    // Relative to the listed root, "/"-separated, no leading "/"; a directory's path ends in "/".
    std::string path;
    // Bytes; 0 for directories and when the server did not tell.
    std::int64_t size = 0;
    bool isDirectory = false;
    // Whole seconds since 1970 UTC; none for directories and when the server gave no positive value.
    std::optional<std::int64_t> mtime;
    // False when the server did not tell the size: `size` is then 0 but says nothing about the file.
    bool sizeKnown = true;
    // The server's entity tag for this version of a file, exactly as it gave it (WebDAV); empty when
    // it gave none.
    std::string etag = {};
    // What `mtime` is exact to: 1, 60 for a listing in minutes (FTP's LIST), 86400 for a date alone.
    // The time is then the start of its minute or day.
    std::int64_t timePrecisionSeconds = 1;

    bool operator==(const RemoteListingEntry&) const = default;
};

// The start of the unit of `unit` seconds that `seconds` falls in (1970 is the start of one).
constexpr std::int64_t startOfTimeUnit(std::int64_t seconds, std::int64_t unit) noexcept {
    if (unit <= 1)
        return seconds;
    const auto remainder = seconds % unit;
    return seconds - (remainder < 0 ? remainder + unit : remainder);
}

// True when both times are known and fall in different units of `unit` seconds: a listing in minutes
// cannot tell two times of one minute apart.
constexpr bool timesDifferIn(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b,
                             std::int64_t unit) noexcept {
    return a && b && startOfTimeUnit(*a, unit) != startOfTimeUnit(*b, unit);
}

// A file on the server that the protocol cannot carry (over FTP, a name with a line break): it stays
// on the server untouched, and the run reports it as a file that cannot sync.
struct UnsyncableRemoteName {
    std::string path;   // relative to the listed root, as well as the server's answer shows it
    std::string reason; // a sentence for the user

    bool operator==(const UnsyncableRemoteName&) const = default;
};

// A whole tree below a root. Directories the walk could not read are named (relative, ending in "/")
// so that nothing below them is taken as deleted.
struct RemoteListing {
    std::vector<RemoteListingEntry> entries;
    std::vector<std::string> unreadableDirectories;
    // The seconds the listing's times are truncated to: 1, or 60 where the server gave minutes (single
    // entries may be exact to more or less: see `RemoteListingEntry::timePrecisionSeconds`).
    std::int64_t timePrecisionSeconds = 1;
    std::vector<UnsyncableRemoteName> unsyncableNames = {};
    // Hidden upload temporaries (remote/UploadTemporaryNames.h) in the listed folders, as files of
    // their own: what killed uploads left behind, or uploads under way elsewhere. Never synced.
    std::vector<RemoteListingEntry> uploadLeftovers = {};
};

// What an upload may replace at its target, or a deletion remove: whatever is there, nothing (the run
// saw no file there), or the file of this size and time the run saw there.
struct UploadTarget {
    enum class Kind { anything, nothing, file };
    Kind kind = Kind::anything;
    // For `file`: bytes (below 1 when unknown) and whole seconds since 1970 UTC (none when unknown).
    std::int64_t size = -1;
    std::optional<std::int64_t> mtime;
    // For `file`: the entity tag the listing gave for it; empty when none. A server that takes
    // conditions refuses the write when its file no longer has this tag.
    std::string etag = {};
    // What `mtime` is exact to (60 for a listing in minutes): a time the server gives to the second
    // is compared in that unit.
    std::int64_t timePrecisionSeconds = 1;

    static UploadTarget nothing() noexcept { return {Kind::nothing, -1, std::nullopt}; }
    static UploadTarget file(std::int64_t size, std::optional<std::int64_t> mtime, std::string etag = {},
                             std::int64_t timePrecisionSeconds = 1) {
        return {Kind::file, size, mtime, std::move(etag), timePrecisionSeconds};
    }

    // False when `found` (the server's file there now, none when there is none) is plainly another
    // one: a size or time both know differs. A file gone since may be written: an edit outweighs a
    // deletion.
    bool admits(const std::optional<RemoteListingEntry>& found) const noexcept {
        if (kind == Kind::anything || !found)
            return true;
        if (kind == Kind::nothing)
            return false;
        const bool sizeDiffers = size >= 1 && found->sizeKnown && found->size >= 1 && found->size != size;
        const auto unit = std::max(timePrecisionSeconds, found->timePrecisionSeconds);
        return !sizeDiffers && !timesDifferIn(mtime, found->mtime, unit);
    }
};

// One file of a batched download: the arguments of `SyncRemoteClient::download`.
struct RemoteDownloadRequest {
    std::string remotePath;
    std::filesystem::path localFile;
    std::optional<std::int64_t> expectedSize;
};

// How one file of a batch ended: the failure the single-file operation would have thrown, or none.
struct RemoteFileResult {
    std::exception_ptr failure;
    // Uploads: what `uploadIfUnchanged` returns for the file.
    RemoteListingEntry listed;
};

// One file of a batched upload: the arguments of `SyncRemoteClient::uploadIfUnchanged`.
struct RemoteUploadRequest {
    std::filesystem::path localFile;
    std::string remotePath;
    UploadTarget target;
};

// One file of a batched deletion: the arguments of `SyncRemoteClient::deleteFileIfUnchanged`.
struct RemoteDeleteRequest {
    std::string remotePath;
    UploadTarget seen;
};

struct RemoteDiskSpace {
    std::int64_t usedBytes = 0;
    std::int64_t totalBytes = 0;

    bool operator==(const RemoteDiskSpace&) const = default;
};

// Bounds every client keeps so that a server that stalls, trickles or never stops sending cannot hang
// a run or fill the disk or memory. The defaults suit real servers; tests shorten them.
struct RemoteLimits {
    // Opening the TCP connection.
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(15)};
    // A request that gets no answer at all for this long ends the session.
    std::chrono::milliseconds noProgressTimeout{std::chrono::seconds(120)};
    // Idle sessions send a keepalive this often, so middle boxes keep the connection open.
    std::chrono::seconds keepaliveInterval{30};
    // A transfer that moves fewer than `minimumRate` bytes a second over a whole `lowRateWindow` fails.
    std::int64_t minimumRate = 1024;
    std::chrono::milliseconds lowRateWindow{std::chrono::seconds(60)};
    // Folders deeper than this below the listed root are not read (reported unreadable).
    int maxListingDepth = 256;
    // One folder's listing may hold at most this many entries and name bytes; more fails that folder.
    std::int64_t maxEntriesPerFolder = 250'000;
    std::int64_t maxNameBytesPerFolder = 256LL * 1024 * 1024;
    // One folder's listing answer as the server sends it (FTP text), in bytes; more fails that folder.
    std::int64_t maxListingAnswerBytes = 256LL * 1024 * 1024;
    // A whole listing may hold at most this many entries (it is held in memory); more fails it.
    std::int64_t maxEntriesPerListing = 4'000'000;
};

// The one interface the sync engine uses for every server. Operations block and throw Error; one
// thread uses a client at a time. `connect` must succeed before any other operation.
//
// What a failure means is the same for every protocol: remoteFailureOf (remote/RemoteErrors.h) reads
// it from the Error thrown. Every operation may fail as `notConnected` (called before connect, the
// server cannot be reached or the connection was lost) and `timedOut` (the server stopped answering);
// each states below the other failures it reports. Errors of local files pass through (domain
// "POSIX").
class SyncRemoteClient {
public:
    virtual ~SyncRemoteClient() = default;

    // SFTP opens the session here (`permissionDenied` for refused credentials); FTPS and WebDAV only
    // store the address, so their first failure shows in the next operation.
    virtual void connect(const std::string& host, std::int64_t port, const std::string& username,
                         const std::string& password) = 0;
    // The whole tree below `root` (empty or "/" = the server's default folder), without the root itself
    // and without dot-names other than the secure folder's server directory (upload temporaries are
    // named in `uploadLeftovers` instead). Fails `notFound` or
    // `permissionDenied` only for the root: a folder below it that cannot be read is named in
    // `unreadableDirectories` instead.
    virtual RemoteListing listRecursive(const std::string& root) = 0;
    // Streams the remote file into `localFile` (created or truncated); never holds the whole file.
    // With `expectedSize` (the size the listing gave), the download fails as soon as the server sends
    // more than that, and the local file never holds more than that plus one read's worth.
    // Fails `notFound` (no such file), `permissionDenied`.
    virtual void download(const std::string& remotePath, const std::filesystem::path& localFile,
                          std::optional<std::int64_t> expectedSize = std::nullopt) = 0;
    // Streams `localFile` to `remotePath`, creating missing parent directories, replacing a file there.
    // Returns what a listing now shows for the file (`path` is `remotePath`), so the next run can tell
    // the server's own time for it from a later change; size 0 or no time where the server did not say.
    // Fails `permissionDenied`, `serverStorageFull`.
    virtual RemoteListingEntry upload(const std::filesystem::path& localFile,
                                      const std::string& remotePath) = 0;
    // As `upload`, but a client that can tell leaves the server's file alone when it is not `target`
    // any more (another computer wrote it since the listing) and fails with
    // remote_errors::changedOnServer; the others upload as `upload` does.
    virtual RemoteListingEntry uploadIfUnchanged(const std::filesystem::path& localFile,
                                                 const std::string& remotePath, const UploadTarget& target) {
        (void)target;
        return upload(localFile, remotePath);
    }
    // A file that is not there counts as deleted. Fails `permissionDenied`.
    virtual void deleteFile(const std::string& remotePath) = 0;
    // As `deleteFile`, but a client that can tell leaves the server's file alone when it is not `seen`
    // any more (another computer wrote it since the listing) and fails with
    // remote_errors::changedOnServerBeforeDeletion; the others delete as `deleteFile` does.
    virtual void deleteFileIfUnchanged(const std::string& remotePath, const UploadTarget& seen) {
        (void)seen;
        deleteFile(remotePath);
    }
    // Gives the listed files at `entries` (indexes into `listing.entries`, a listing of `root`) their
    // time to the second where the listing had a coarser one and the server tells it; the others keep
    // what they had. Never fails: a file the server tells nothing about keeps its listed time. The
    // default does nothing (the client's listings are as exact as it gets).
    virtual void refineListedTimes(RemoteListing& listing, const std::string& root,
                                   const std::vector<std::size_t>& entries) {
        (void)listing;
        (void)root;
        (void)entries;
    }
    // Creates the directory and its missing parents; one already there is no failure. Fails
    // `permissionDenied`, `serverStorageFull`.
    virtual void createDirectory(const std::string& remotePath) = 0;
    // Used and total bytes, or none when the server does not tell.
    virtual std::optional<RemoteDiskSpace> diskSpace(const std::string& rootPath) = 0;

    // Batches: one result per request, in order, each exactly what the single-file operation would
    // have done for that file, so one file's failure leaves the others' results alone. A client whose
    // operations each cost a login serves a batch with fewer; the default does them one by one.
    virtual std::vector<RemoteFileResult> downloadFiles(const std::vector<RemoteDownloadRequest>& requests);
    virtual std::vector<RemoteFileResult> uploadFiles(const std::vector<RemoteUploadRequest>& requests);
    virtual std::vector<RemoteFileResult> deleteFiles(const std::vector<std::string>& remotePaths);
    // The default hands the paths to `deleteFiles`, which looks at no target.
    virtual std::vector<RemoteFileResult>
    deleteFilesIfUnchanged(const std::vector<RemoteDeleteRequest>& requests);
    // How many files a batch should hold for this client to gain from it; 1 where batches gain nothing.
    virtual std::size_t filesPerBatch() const noexcept { return 1; }

    // Receives the running number of files found while listing, after each finished directory.
    // Called on the listing thread; the sync engine forwards it to the status model.
    void setListingProgressHandler(std::function<void(std::int64_t files)> handler) {
        listingProgress_ = std::move(handler);
    }

    // The drive stamp (remote/UploadTemporaryNames.h) this client puts into its upload temporaries'
    // names; empty for the unstamped form.
    void setUploadStamp(std::string stamp) { uploadStamp_ = std::move(stamp); }
    const std::string& uploadStamp() const noexcept { return uploadStamp_; }

    void setLimits(const RemoteLimits& limits) { limits_ = limits; }
    const RemoteLimits& limits() const noexcept { return limits_; }

    // Once `token` is cancelled, a transfer or listing in flight ends at its next chunk or folder,
    // and so does every one started later, with CancellationToken::operationCancelled(); the upload's
    // temporary on the server is removed (best effort). None (the default): never.
    void setCancellation(std::shared_ptr<const CancellationToken> token) { cancellation_ = std::move(token); }
    const CancellationToken* cancellation() const noexcept { return cancellation_.get(); }

    // Another connection of the same run: from now on both learn and use one set of known folders, and
    // this one takes what the other's listing taught it about the server's layout.
    virtual void shareKnownFolders(const SyncRemoteClient& other) { knownFolders_ = other.knownFolders_; }

protected:
    KnownRemoteFolders& knownFolders() const noexcept { return *knownFolders_; }

    // Also where a listing stops once cancelled.
    void reportListingProgress(std::int64_t files) const {
        throwIfCancelled();
        if (listingProgress_)
            listingProgress_(files);
    }

    void throwIfCancelled() const {
        if (cancellation_)
            cancellation_->throwIfCancelled();
    }

private:
    std::function<void(std::int64_t)> listingProgress_;
    RemoteLimits limits_;
    std::string uploadStamp_;
    std::shared_ptr<const CancellationToken> cancellation_;
    std::shared_ptr<KnownRemoteFolders> knownFolders_ = std::make_shared<KnownRemoteFolders>();
};

// The secure folder's directory on the server; the one dot-name that listings keep.
inline constexpr std::string_view kSecureFolderServerName = ".@TarnVault";

// True for a name that listings leave out with everything below it: a dot-name other than the
// secure folder's server directory.
inline bool isHiddenRemoteName(std::string_view name) noexcept {
    return !name.empty() && name.front() == '.' && name != kSecureFolderServerName;
}

} // namespace tarnwick
