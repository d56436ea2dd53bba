#pragma once

#include "remote/SyncRemoteClient.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::test {

// A "server" that is a local folder, for the execution cases no real server can show on demand:
// a file edited in the middle of a download, downloads that must overlap, a server that reports a
// full disk. Each hook runs inside the operation, on the calling thread.
class FolderRemoteClient final : public SyncRemoteClient {
public:
    struct Hooks {
        // Called at the start of download() with the remote path; may throw to fail it.
        std::function<void(const std::string&)> beforeDownload;
        // Called after download() has written the local file.
        std::function<void(const std::string&)> afterDownload;
        std::function<void(const std::string&)> beforeUpload;
        std::function<void(const std::string&)> beforeList;
        // May change the finished listing (a server that leaves facts out).
        std::function<void(RemoteListing&)> afterList;
        std::function<void()> onConnect;
        // Above one, the engine hands this client files in batches of that many (served one by one);
        // each batch call reports its remote paths here first.
        std::optional<std::size_t> filesPerBatch;
        std::function<void(const std::vector<std::string>& remotePaths)> onBatch;
    };

    FolderRemoteClient(std::filesystem::path root, Hooks hooks = {});

    void connect(const std::string&, std::int64_t, const std::string&, const std::string&) override;
    RemoteListing listRecursive(const std::string& root) override;
    void download(const std::string& remotePath, const std::filesystem::path& localFile,
                  std::optional<std::int64_t> expectedSize = std::nullopt) override;
    RemoteListingEntry upload(const std::filesystem::path& localFile, const std::string& remotePath) override;
    void deleteFile(const std::string& remotePath) override;
    void createDirectory(const std::string& remotePath) override;
    std::optional<RemoteDiskSpace> diskSpace(const std::string& rootPath) override;
    std::vector<RemoteFileResult> downloadFiles(const std::vector<RemoteDownloadRequest>& requests) override;
    std::vector<RemoteFileResult> uploadFiles(const std::vector<RemoteUploadRequest>& requests) override;
    std::vector<RemoteFileResult> deleteFiles(const std::vector<std::string>& remotePaths) override;
    std::size_t filesPerBatch() const noexcept override { return hooks_.filesPerBatch.value_or(1); }

    // Fails when two threads are inside this client at once (a real client serves one at a time).
    static std::atomic<int> overlappingUses;

private:
    std::filesystem::path location(const std::string& remotePath) const;
    class Use;

    std::filesystem::path root_;
    Hooks hooks_;
    std::atomic<int> inside_{0};
};

} // namespace tarnwick::test
