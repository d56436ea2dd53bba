#pragma once

#include "config/AppGroupConfig.h"
#include "remote/SyncRemoteClient.h"
#include "remote/sftp/SftpFolderPrefetch.h"
#include "remote/sftp/SftpOperations.h"
#include "remote/sftp/SftpUploadPipeline.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

class SshSession;
class SftpRawChannel;

// The client for SFTP accounts: one SSH session (libssh2, password login, host key trusted on first
// use) with the SFTP subsystem for transfers, folders and deletions, names sent as exact bytes. Where
// the connection test found that the server runs commands, one "find" lists the whole tree, and
// "df" tells the free space; "cp" and "mv" through /tmp remain for servers that turn out to refuse
// non-ASCII names over SFTP. Every command has an SFTP way for servers that refuse commands or whose
// saved capability says so. Paths without a leading "/" are relative to the login directory, for
// listings and transfers alike. Operations block; one thread uses a client at a time.
class SFTPClient final : public SyncRemoteClient {
public:
    // `knownHostsFile`: where trusted host keys are kept; none = "known_hosts" in the data folder.
    explicit SFTPClient(RemoteCapabilities capabilities,
                        std::optional<std::filesystem::path> knownHostsFile = std::nullopt);
    // The client of an account: its capabilities and how it logs in (key file, agent, jump host, and the
    // host as a ~/.ssh/config alias; see SshRoute.h). connect() still names host, port, user and password.
    explicit SFTPClient(const AppGroupConfig& account,
                        std::optional<std::filesystem::path> knownHostsFile = std::nullopt);
    ~SFTPClient() override;

    void connect(const std::string& host, std::int64_t port, const std::string& username,
                 const std::string& password) override;
    RemoteListing listRecursive(const std::string& root) override;
    void download(const std::string& remotePath, const std::filesystem::path& localFile,
                  std::optional<std::int64_t> expectedSize = std::nullopt) override;
    RemoteListingEntry upload(const std::filesystem::path& localFile, const std::string& remotePath) override;
    // The target is looked at once, just before the file is sent: another file there than `target` is
    // left alone, and a file that appears where there was none is never written over.
    RemoteListingEntry uploadIfUnchanged(const std::filesystem::path& localFile,
                                         const std::string& remotePath, const UploadTarget& target) override;
    // Small files of known size are read together on the session's second SFTP channel (three round
    // trips per batch); the others, and any that does not arrive whole that way, one by one.
    std::vector<RemoteFileResult> downloadFiles(const std::vector<RemoteDownloadRequest>& requests) override;
    // Small new files go together on the session's second SFTP channel, spoken directly (four round
    // trips per batch); the others, and any that does not arrive that way, go one by one as
    // uploadIfUnchanged sends them.
    std::vector<RemoteFileResult> uploadFiles(const std::vector<RemoteUploadRequest>& requests) override;
    std::size_t filesPerBatch() const noexcept override { return kFilesPerBatch; }
    void deleteFile(const std::string& remotePath) override;
    void deleteFileIfUnchanged(const std::string& remotePath, const UploadTarget& seen) override;
    std::vector<RemoteFileResult>
    deleteFilesIfUnchanged(const std::vector<RemoteDeleteRequest>& requests) override;
    void createDirectory(const std::string& remotePath) override;
    std::optional<RemoteDiskSpace> diskSpace(const std::string& rootPath) override;

private:
    // Transfers handed over at once; the small files among them go together.
    static constexpr std::size_t kFilesPerBatch = 32;
    static constexpr std::int64_t kLargestTogether = 256 * 1024;

    std::unique_ptr<SshSession> openSession() const;
    SshSession& session() const;
    bool commandsAllowed() const noexcept;
    bool runCommandIfAllowed(const std::string& command);
    void sshRun(const std::string& command);
    std::string sshCapture(const std::string& command);

    struct ListedFolder;
    std::optional<RemoteListing> listWithOneCommand(const std::string& base);
    void rememberListedFolders(const std::string& base, const RemoteListing& listing);
    void walk(const std::string& base, RemoteListing& listing);
    using PrefetchedFolders = std::unordered_map<std::string, SftpFolderPrefetch::Folder>;
    PrefetchedFolders prefetchFolders(const std::string& base);
    std::optional<std::vector<SftpDirectoryEntry>> readListedDirectory(const std::string& path,
                                                                       const std::string& prefix,
                                                                       RemoteListing& listing,
                                                                       PrefetchedFolders& prefetched);
    std::optional<std::string> addListingEntry(const SftpDirectoryEntry& entry, const std::string& path,
                                               const std::string& prefix, RemoteListing& listing);

    void downloadThroughTemporaryCopy(const std::string& remotePath, const std::filesystem::path& localFile,
                                      std::optional<std::int64_t> expectedSize);
    bool mayBeMangledName(const Error& error) const noexcept;
    std::optional<LIBSSH2_SFTP_ATTRIBUTES> sendFile(const std::filesystem::path& localFile,
                                                    const std::string& remotePath,
                                                    const UploadTarget& target);
    void uploadThroughTemporaryCopy(const std::filesystem::path& localFile, const std::string& remotePath,
                                    const UploadTarget& target);
    std::optional<LIBSSH2_SFTP_ATTRIBUTES> uploadReplacing(const std::filesystem::path& localFile,
                                                           const std::string& remotePath,
                                                           const UploadTarget& target);
    void fetchTogether(const std::vector<RemoteDownloadRequest>& requests,
                       std::vector<RemoteFileResult>& results, std::vector<bool>& arrived);
    void sendTogether(const std::vector<RemoteUploadRequest>& requests,
                      std::vector<RemoteFileResult>& results, std::vector<bool>& arrived);
    void makeFoldersTogether(SftpRawChannel& channel, const std::vector<RemoteUploadRequest>& requests);
    std::optional<PipelinedUpload> pipelinable(const RemoteUploadRequest& request);
    void requireUnchangedSince(const std::string& remotePath, const LIBSSH2_SFTP_ATTRIBUTES& seen);
    unsigned long permissionsFor(const std::string& remotePath);
    void givePermissions(const std::string& path, unsigned long permissions);
    void logPermissionsRefused(const std::string& path, unsigned long permissions, const Error& error);
    RemoteListingEntry listedAfterUpload(const std::string& remotePath,
                                         const std::optional<LIBSSH2_SFTP_ATTRIBUTES>& attributes);
    void replaceRemoteFile(const std::string& temporaryPath, const std::string& remotePath,
                           bool targetExists);
    SftpRawChannel* rawChannel();
    void dropRawChannel(const Error& failure) noexcept;
    void removeQuietly(const std::string& remotePath) noexcept;
    void ensureDirectory(const std::string& directory);
    void makeDirectories(const std::string& path);
    bool makeOneDirectory(const std::string& path, std::exception_ptr& refusal);
    void deleteThroughSftp(const std::string& remotePath);

    RemoteCapabilities capabilities_;
    // The login of the session, for the further sessions that read folders concurrently.
    std::string host_, username_, password_;
    std::int64_t port_ = 0;
    std::optional<std::filesystem::path> knownHostsFile_;
    AppGroupConfig account_;
    std::unique_ptr<SshSession> session_;
    // Closed before the session it runs on.
    std::unique_ptr<SftpRawChannel> rawChannel_;
    bool rawChannelProbed_ = false;
    // Set when this session's server refused a command channel; later operations go through SFTP.
    bool commandsRefused_ = false;
    // Set when a non-ASCII name failed over SFTP and its copy through an ASCII name worked.
    bool nonAsciiDetour_ = false;
    std::int64_t filesListed_ = 0;
};

} // namespace tarnwick
