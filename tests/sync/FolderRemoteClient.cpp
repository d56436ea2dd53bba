#include "FolderRemoteClient.h"

#include "platform/Error.h"

#include <sys/stat.h>

namespace tarnwick::test {

std::atomic<int> FolderRemoteClient::overlappingUses{0};

class FolderRemoteClient::Use {
public:
    explicit Use(FolderRemoteClient& client) : client_(client) {
        if (client_.inside_.fetch_add(1) != 0)
            ++overlappingUses;
    }
    ~Use() { client_.inside_.fetch_sub(1); }

private:
    FolderRemoteClient& client_;
};

FolderRemoteClient::FolderRemoteClient(std::filesystem::path root, Hooks hooks)
    : root_(std::move(root)), hooks_(std::move(hooks)) {}

std::filesystem::path FolderRemoteClient::location(const std::string& remotePath) const {
    auto relative = std::string_view(remotePath);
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
    for (const auto& item : std::filesystem::recursive_directory_iterator(base)) {
        auto path = std::filesystem::relative(item.path(), base).generic_string();
        struct stat status {};
        ::stat(item.path().c_str(), &status);
        if (item.is_directory())
            listing.entries.push_back({path + "/", 0, true, std::nullopt});
        else
            listing.entries.push_back(
                {path, static_cast<std::int64_t>(status.st_size), false, status.st_mtim.tv_sec});
    }
    reportListingProgress(static_cast<std::int64_t>(listing.entries.size()));
    return listing;
}

void FolderRemoteClient::download(const std::string& remotePath, const std::filesystem::path& localFile) {
    const Use use(*this);
    if (hooks_.beforeDownload)
        hooks_.beforeDownload(remotePath);
    std::filesystem::copy_file(location(remotePath), localFile,
                               std::filesystem::copy_options::overwrite_existing);
    if (hooks_.afterDownload)
        hooks_.afterDownload(remotePath);
}

RemoteListingEntry FolderRemoteClient::upload(const std::filesystem::path& localFile,
                                              const std::string& remotePath) {
    const Use use(*this);
    if (hooks_.beforeUpload)
        hooks_.beforeUpload(remotePath);
    const auto target = location(remotePath);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(localFile, target, std::filesystem::copy_options::overwrite_existing);
    // Like a real server, the copy gets its own time, which the listing and this answer report.
    struct stat status {};
    ::stat(target.c_str(), &status);
    return {remotePath, static_cast<std::int64_t>(status.st_size), false, status.st_mtim.tv_sec};
}

void FolderRemoteClient::deleteFile(const std::string& remotePath) {
    const Use use(*this);
    if (!std::filesystem::remove(location(remotePath)))
        throw Error("WebDAV", 404, "Not Found");
}

void FolderRemoteClient::createDirectory(const std::string& remotePath) {
    const Use use(*this);
    std::filesystem::create_directories(location(remotePath));
}

std::optional<RemoteDiskSpace> FolderRemoteClient::diskSpace(const std::string&) {
    return RemoteDiskSpace{1000, 5000};
}

} // namespace tarnwick::test
