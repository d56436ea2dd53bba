#pragma once

#include "config/AppGroupConfig.h"
#include "remote/SyncRemoteClient.h"
#include "remote/ftps/CurlRunner.h"
#include "remote/ftps/FTPListParsers.h"
#include "remote/ftps/FTPSListingBatch.h"
#include "remote/ftps/FTPSOperationBatch.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

// An FTPS client that speaks no FTP itself: every operation is one or two runs of the curl
// command-line tool, each with its own login. Explicit TLS uses ftp:// with --ssl-reqd (AUTH TLS),
// implicit TLS uses ftps://. Credentials reach curl on its standard input, never in its arguments.
// Operations block the calling thread and throw Error (domain "FTPS"); one thread uses a client at a time.
class FTPSViaCurlClient final : public SyncRemoteClient {
public:
    FTPSViaCurlClient(bool verifyCertificate, FTPSMode ftpsMode, RemoteCapabilities capabilities,
                      ftps::ProcessLauncher launcher = runChildProcess);

    // Stores address and credentials; no network traffic, so login errors show in the next operation.
    void connect(const std::string& host, std::int64_t port, const std::string& username,
                 const std::string& password) override;
    // Lists breadth first, all folders of one level in one curl run (one login); MLSD or LIST as the
    // capabilities say, MLSD falling back to LIST, and the command that worked kept for later listings.
    // Sub-folders the server refuses to enter, and folders whose answer holds lines that name nothing
    // exactly, are named in `unreadableDirectories` (the top folder as "/").
    RemoteListing listRecursive(const std::string& root) override;
    void refineListedTimes(RemoteListing& listing, const std::string& root,
                           const std::vector<std::size_t>& entries) override;
    void download(const std::string& remotePath, const std::filesystem::path& localFile,
                  std::optional<std::int64_t> expectedSize = std::nullopt) override;
    // Sends the file to a hidden temporary name beside the target and renames it into place; where the
    // server refuses the rename, this and later uploads of the client go straight to the final name.
    // SIZE and MDTM follow in the same curl run.
    RemoteListingEntry upload(const std::filesystem::path& localFile, const std::string& remotePath) override;
    // As `upload`; where the target is to be a certain file or none, what the server holds there is
    // asked for (SIZE, MDTM) after the transfer and before the rename (before the transfer where the
    // server refuses renames), and another file there is left alone.
    RemoteListingEntry uploadIfUnchanged(const std::filesystem::path& localFile,
                                         const std::string& remotePath, const UploadTarget& target) override;
    void deleteFile(const std::string& remotePath) override;
    // Creates the directory and its missing parents by storing and removing an empty ".keep" in it;
    // nothing is sent for a directory the last listing showed or this client created.
    void createDirectory(const std::string& remotePath) override;
    // FTP has no standard way to ask; always none, without contacting the server.
    std::optional<RemoteDiskSpace> diskSpace(const std::string& rootPath) override;

    // Batches go through one curl run (one login) per `kOperationsPerCurlRun` files, each file with the
    // same steps, checks and errors as its single-file operation. A file whose name cannot go into an
    // FTP command goes alone; an upload whose rename is refused, and a deletion the server does not
    // confirm, are done again alone, which tells what happened as for a single file.
    std::vector<RemoteFileResult> downloadFiles(const std::vector<RemoteDownloadRequest>& requests) override;
    std::vector<RemoteFileResult> uploadFiles(const std::vector<RemoteUploadRequest>& requests) override;
    std::vector<RemoteFileResult> deleteFiles(const std::vector<std::string>& remotePaths) override;
    void deleteFileIfUnchanged(const std::string& remotePath, const UploadTarget& seen) override;
    std::vector<RemoteFileResult>
    deleteFilesIfUnchanged(const std::vector<RemoteDeleteRequest>& requests) override;
    std::size_t filesPerBatch() const noexcept override { return kFilesPerBatch; }

    static constexpr std::size_t kFilesPerBatch = 50;

    // Arguments every run starts with (after "-q"): IPv4, PASV, TLS required for explicit mode,
    // certificate checks off when not verifying.
    std::vector<std::string> curlBaseArgs() const;
    // The shorter set downloads start with.
    std::vector<std::string> curlDownloadArgs() const;
    // The low-rate window in whole seconds, as curl's --speed-time takes it.
    std::string lowRateSeconds() const;
    // The directory's URL with each component percent-encoded and a trailing "/" (so curl lists it).
    std::string ftpURLForListDirectory(const std::string& basePath) const;
    const std::string& baseURL() const noexcept { return baseURL_; }

private:
    struct Subdirectory {
        std::string basePath;
        std::string prefix;
        // Levels below the listed root (the root is 0).
        int depth = 0;
    };

    void requireConnected() const;
    ftps::CurlRun curlRun(std::vector<std::string> arguments) const;
    std::vector<std::string> listingArgs(std::vector<std::string> extra) const;
    std::string directoryURL(const std::string& directory) const;

    std::vector<Subdirectory> finishFolder(const Subdirectory& folder,
                                           const std::optional<ftps::ListingReading>& reading,
                                           RemoteListing& listing) const;
    // One reading per folder, in order; none for a sub-folder the server refuses to enter.
    std::vector<std::optional<ftps::ListingReading>> fetchLevel(const std::vector<Subdirectory>& folders);
    std::vector<ftps::FolderAnswer> listFolders(const std::vector<Subdirectory>& folders,
                                                const std::vector<std::size_t>& which,
                                                std::vector<std::string> command,
                                                ftps::ListingAnswerReader::Style style) const;
    ftps::ListingBounds listingBounds(ftps::ListingAnswerReader::Style style) const;
    // True for an answer past its bounds below the top (the folder is then unknown); throws for the top.
    bool refuseTooLarge(const Subdirectory& folder, const ftps::FolderAnswer& answer,
                        ftps::ListingAnswerReader::Style style) const;
    std::vector<std::size_t> tryMLSD(const std::vector<Subdirectory>& folders,
                                     const std::vector<std::size_t>& which,
                                     std::vector<std::optional<ftps::ListingReading>>& readings);
    void runLIST(const std::vector<Subdirectory>& folders, const std::vector<std::size_t>& which,
                 std::vector<std::optional<ftps::ListingReading>>& readings);
    // Entries of one folder; its sub-folders to walk (none deeper than the limit, which stay unknown).
    std::vector<Subdirectory> appendEntries(const std::vector<ftps::ListEntry>& parsed,
                                            const Subdirectory& folder, RemoteListing& listing) const;
    std::string transfer(const std::filesystem::path& localFile, std::int64_t size,
                         const std::string& fileURL, const std::vector<std::string>& commands,
                         const std::string& listedName);
    RemoteListingEntry renameIntoPlace(const std::string& temporaryPath, const std::string& path,
                                       const std::string& remotePath);
    std::optional<RemoteListingEntry> fileAt(const std::string& path);
    // Renames each (temporary, target) pair in one curl run; returns its verbose output.
    std::string renameAllIntoPlace(const std::vector<std::pair<std::string, std::string>>& moves);
    void noteRenameRefused();
    // Options every batched operation starts with, in curl's config language.
    std::string operationBase() const;
    ftps::CurlRun batchRun() const;
    // Runs batched transfers (runOperationBatches) and learns from them how near the server is.
    std::vector<ftps::OperationAnswer> runTransferBatches(const std::vector<std::string>& operations);
    // What a batched transfer sends before its own commands.
    std::string transferPreamble() const;
    void removeQuietly(const std::string& path);
    void addTimesToTheSecond(const std::string& base, RemoteListing& listing) const;
    // Gives each file the time MDTM answers for it, to the second; a file without an answer keeps its
    // listed time.
    void askExactTimes(const std::string& base, const std::vector<RemoteListingEntry*>& files) const;
    void publishListingProgress(const std::vector<RemoteListingEntry>& entries) const;

    bool verifyCertificate_;
    bool implicitTLS_;
    std::string baseURL_;
    std::string auth_;
    bool isConnected_ = false;
    bool renameRefused_ = false;
    // The server refused the TLS 1.2 that batched uploads ask for.
    bool tls12Refused_ = false;
    // The server answers within a few milliseconds (on this computer or next to it); assumed until a
    // batch shows otherwise.
    bool serverIsNear_ = true;
    RemoteCapabilities capabilities_;
    // Directories (login-relative, no trailing "/") the last listing showed or this client created.
    std::set<std::string> knownDirectories_;
    // The listing command in use: the saved one until a listing shows what the server answers.
    std::optional<FTPSListStrategy> listStrategy_;
    ftps::CurlRunner runner_;
};

} // namespace tarnwick
