#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

    bool operator==(const RemoteListingEntry&) const = default;
};

// A whole tree below a root. Directories the walk could not read are named (relative, ending in "/")
// so that nothing below them is taken as deleted.
struct RemoteListing {
    std::vector<RemoteListingEntry> entries;
    std::vector<std::string> unreadableDirectories;
};

struct RemoteDiskSpace {
    std::int64_t usedBytes = 0;
    std::int64_t totalBytes = 0;

    bool operator==(const RemoteDiskSpace&) const = default;
};

// The one interface the sync engine uses for every server. Operations block and throw Error; one
// thread uses a client at a time. `connect` must succeed before any other operation.
class SyncRemoteClient {
public:
    virtual ~SyncRemoteClient() = default;

    virtual void connect(const std::string& host, std::int64_t port, const std::string& username,
                         const std::string& password) = 0;
    // The whole tree below `root` (empty or "/" = the server's default folder), without the root itself
    // and without dot-names other than the secure folder's server directory.
    virtual RemoteListing listRecursive(const std::string& root) = 0;
    // Streams the remote file into `localFile` (created or truncated); never holds the whole file.
    virtual void download(const std::string& remotePath, const std::filesystem::path& localFile) = 0;
    // Streams `localFile` to `remotePath`, creating missing parent directories, replacing a file there.
    // Returns what a listing now shows for the file (`path` is `remotePath`), so the next run can tell
    // the server's own time for it from a later change; size 0 or no time where the server did not say.
    virtual RemoteListingEntry upload(const std::filesystem::path& localFile,
                                      const std::string& remotePath) = 0;
    virtual void deleteFile(const std::string& remotePath) = 0;
    // Creates the directory and its missing parents.
    virtual void createDirectory(const std::string& remotePath) = 0;
    // Used and total bytes, or none when the server does not tell.
    virtual std::optional<RemoteDiskSpace> diskSpace(const std::string& rootPath) = 0;

    // Receives the running number of files found while listing, after each finished directory.
    // Called on the listing thread; the sync engine forwards it to the status model.
    void setListingProgressHandler(std::function<void(std::int64_t files)> handler) {
        listingProgress_ = std::move(handler);
    }

protected:
    void reportListingProgress(std::int64_t files) const {
        if (listingProgress_)
            listingProgress_(files);
    }

private:
    std::function<void(std::int64_t)> listingProgress_;
};

// The secure folder's directory on the server; the one dot-name that listings keep.
inline constexpr std::string_view kSecureFolderServerName = ".@TarnVault";

// True for a name that listings leave out with everything below it: a dot-name other than the
// secure folder's server directory.
inline bool isHiddenRemoteName(std::string_view name) noexcept {
    return !name.empty() && name.front() == '.' && name != kSecureFolderServerName;
}

} // namespace tarnwick
