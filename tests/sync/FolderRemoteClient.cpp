/*
 * Stands in for a server with a folder on disk. Each remote path maps below root_, listings and
 * transfers are plain file operations, and the configured hooks run at fixed points inside an
 * operation so a test can interfere mid-way. Most operations take a Use guard first, which counts
 * callers in inside_ and raises the shared overlappingUses whenever a second caller enters.
 * requireWritableFolder imitates a refused write from a folder's mode bits, and copyAtMost
 * imitates a download that turns out larger than listed.
 */
#include "FolderRemoteClient.h"

#include "platform/Error.h"
#include "remote/RemoteErrors.h"

#include <fstream>

#include <sys/stat.h>

namespace tarnwick::test {

std::atomic<int> FolderRemoteClient::overlappingUses{0};

// Counts one call into inside_ for its lifetime; the destructor decrements even when the operation
// throws, so the count stays balanced.
class FolderRemoteClient::Use {
public:
    explicit Use(FolderRemoteClient& client) : client_(client) {
        // fetch_add returns the count from before this call, so anything but zero means another
        // call is still inside this client.
        if (client_.inside_.fetch_add(1) != 0)
            ++overlappingUses;
    }
    ~Use() { client_.inside_.fetch_sub(1); }

private:
    FolderRemoteClient& client_;
};

namespace {

// Tests run as root, whom no mode bit stops; a folder without write bits refuses writes as a server
// would refuse them to its account.
void requireWritableFolder(const std::filesystem::path& folder) {
    struct stat status {};
    // 0222 are the write bits of owner, group and others. Only a folder with none of them set is
    // refused, and a folder that stat cannot read passes.
    if (::stat(folder.c_str(), &status) == 0 && (status.st_mode & 0222) == 0)
        throw remote_errors::remoteFailure(RemoteFailure::permissionDenied,
                                           "Permission denied: " + folder.string());
}

} // namespace

FolderRemoteClient::FolderRemoteClient(std::filesystem::path root, Hooks hooks)
    : root_(std::move(root)), hooks_(std::move(hooks)) {}

std::filesystem::path FolderRemoteClient::location(const std::string& remotePath) const {
    auto relative = std::string_view(remotePath);
    // Every leading slash goes, because joining an absolute path with / would replace root_
    // entirely: both /docs/a.txt and docs/a.txt map to root_/docs/a.txt.
    while (relative.starts_with('/'))
        relative.remove_prefix(1);
    return root_ / std::string(relative);
}

void FolderRemoteClient::connect(const std::string&, std::int64_t, const std::string&, const std::string&) {
    const Use use(*this);
    if (hooks_.onConnect)
        hooks_.onConnect();
}

RemoteListing FolderRemoteClient::listRecursive(const std::string& root) {
    const Use use(*this);
    if (hooks_.beforeList)
        hooks_.beforeList(root);
    RemoteListing listing;
    const auto base = location(root);
    // The iterator throws when base is missing, and with default options it does not descend
    // through directory links.
    for (const auto& item : std::filesystem::recursive_directory_iterator(base)) {
        // Lexical: the walk's paths all start with base, and resolving links per entry costs more
        // than the model checker's whole run.
        auto path = item.path().lexically_relative(base).generic_string();
        struct stat status {};
        ::stat(item.path().c_str(), &status);
        if (item.is_directory())
            listing.entries.push_back({path + "/", 0, true, std::nullopt});
        else
            listing.entries.push_back(
                {path, static_cast<std::int64_t>(status.st_size), false, status.st_mtim.tv_sec});
    }
    // Progress is reported once, with the total entry count, before afterList can change the
    // listing.
    reportListingProgress(static_cast<std::int64_t>(listing.entries.size()));
    if (hooks_.afterList)
        hooks_.afterList(listing);
    return listing;
}

namespace {

// Like the real clients: no more than the listed size is ever written.
void copyAtMost(const std::filesystem::path& from, const std::filesystem::path& to,
                std::optional<std::int64_t> expectedSize) {
    std::ifstream in(from, std::ios::binary);
    if (!in)
        throw remote_errors::remoteFailure(RemoteFailure::notFound, "No such file: " + from.string());
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::int64_t copied = 0;
    char buffer[4096];
    // read fails on the last short chunk, but gcount still holds its bytes, so that chunk is
    // processed too; the loop ends when a read yields nothing.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        copied += in.gcount();
        // The check comes before the write, so the chunk that crosses the limit is never written.
        // With 5000 listed and 6000 on disk, the first 4096 bytes are written, then the next 1904
        // bring the count to 6000 and throw.
        if (expectedSize && copied > *expectedSize)
            throw remote_errors::downloadLargerThanListed(*expectedSize);
        out.write(buffer, in.gcount());
    }
}

} // namespace

void FolderRemoteClient::download(const std::string& remotePath, const std::filesystem::path& localFile,
                                  std::optional<std::int64_t> expectedSize) {
    const Use use(*this);
    if (hooks_.beforeDownload)
        hooks_.beforeDownload(remotePath);
    // A folder and a missing path both fail as notFound here, before any local file is opened.
    if (!std::filesystem::is_regular_file(location(remotePath)))
        throw remote_errors::remoteFailure(RemoteFailure::notFound, "No such file: " + remotePath);
    copyAtMost(location(remotePath), localFile, expectedSize);
    // Runs only after a complete copy; a throwing beforeDownload or copy skips it.
    if (hooks_.afterDownload)
        hooks_.afterDownload(remotePath);
}

RemoteListingEntry FolderRemoteClient::upload(const std::filesystem::path& localFile,
                                              const std::string& remotePath) {
    const Use use(*this);
    if (hooks_.beforeUpload)
        hooks_.beforeUpload(remotePath);
    const auto target = location(remotePath);
    // Parents are created before the check, so folders made here pass it. Only an existing parent
    // without write bits refuses the upload.
    std::filesystem::create_directories(target.parent_path());
    requireWritableFolder(target.parent_path());
    std::filesystem::copy_file(localFile, target, std::filesystem::copy_options::overwrite_existing);
    // Like a real server, the copy gets its own time, which the listing and this answer report.
    struct stat status {};
    ::stat(target.c_str(), &status);
    // The size and time come from the copy on disk, not from localFile.
    return {remotePath, static_cast<std::int64_t>(status.st_size), false, status.st_mtim.tv_sec};
}

void FolderRemoteClient::deleteFile(const std::string& remotePath) {
    const Use use(*this);
    // Only an existing file is checked, so deleting a missing path under a read-only folder still
    // succeeds.
    if (std::filesystem::exists(location(remotePath)))
        requireWritableFolder(location(remotePath).parent_path());
    std::filesystem::remove(location(remotePath)); // a missing file counts as deleted
}

void FolderRemoteClient::createDirectory(const std::string& remotePath) {
    const Use use(*this);
    auto existing = location(remotePath);
    // Climbs to the nearest existing ancestor, the folder that would receive the new entries: for
    // a/b/c with only a present, a is checked.
    while (!std::filesystem::exists(existing))
        existing = existing.parent_path();
    // A folder that already exists is accepted without the check.
    if (!std::filesystem::is_directory(location(remotePath)))
        requireWritableFolder(existing);
    std::filesystem::create_directories(location(remotePath));
}

std::optional<RemoteDiskSpace> FolderRemoteClient::diskSpace(const std::string&) {
    // The same fixed values whatever path is asked for.
    return RemoteDiskSpace{1000, 5000};
}

} // namespace tarnwick::test
