#pragma once

#include "config/AppGroupConfig.h"
#include "remote/SyncRemoteClient.h"
#include "remote/ftps/CurlRunner.h"
#include "remote/ftps/FTPListParsers.h"

#include <string>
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
    // Lists one directory per curl run, depth first; strategy from the capabilities (MLSD, NLST, LIST).
    RemoteListing listRecursive(const std::string& root) override;
    void download(const std::string& remotePath, const std::filesystem::path& localFile) override;
    // SIZE and MDTM follow the transfer in the same curl run.
    RemoteListingEntry upload(const std::filesystem::path& localFile, const std::string& remotePath) override;
    void deleteFile(const std::string& remotePath) override;
    // Creates the directory and its missing parents by storing and removing an empty ".keep" in it.
    void createDirectory(const std::string& remotePath) override;
    // FTP has no standard way to ask; always none, without contacting the server.
    std::optional<RemoteDiskSpace> diskSpace(const std::string& rootPath) override;

    // Arguments every run starts with (after "-q"): IPv4, PASV, TLS required for explicit mode,
    // certificate checks off when not verifying.
    std::vector<std::string> curlBaseArgs() const;
    // The shorter set downloads start with.
    std::vector<std::string> curlDownloadArgs() const;
    // The directory's URL with each component percent-encoded and a trailing "/" (so curl lists it).
    std::string ftpURLForListDirectory(const std::string& basePath) const;
    const std::string& baseURL() const noexcept { return baseURL_; }

private:
    struct Subdirectory {
        std::string basePath;
        std::string prefix;
    };

    void requireConnected() const;
    ftps::CurlRun curlRun(std::vector<std::string> arguments) const;
    std::vector<std::string> listingArgs(std::vector<std::string> extra, const std::string& url) const;
    std::string directoryURL(const std::string& directory) const;

    void listDirectory(const std::string& basePath, const std::string& prefix,
                       std::vector<RemoteListingEntry>& entries);
    std::vector<ftps::ListEntry> fetchDirectory(const std::string& basePath, bool isTop);
    bool tryMLSD(const std::string& basePath, const std::string& url, std::vector<ftps::ListEntry>& entries);
    void tryNLST(const std::string& url);
    std::vector<ftps::ListEntry> runLIST(const std::string& url, bool isTop);
    std::vector<Subdirectory> appendEntries(const std::vector<ftps::ListEntry>& parsed,
                                            const std::string& basePath, const std::string& prefix,
                                            std::vector<RemoteListingEntry>& entries) const;
    void publishListingProgress(const std::vector<RemoteListingEntry>& entries) const;

    bool verifyCertificate_;
    bool implicitTLS_;
    std::string baseURL_;
    std::string auth_;
    bool isConnected_ = false;
    RemoteCapabilities capabilities_;
    ftps::CurlRunner runner_;
};

} // namespace tarnwick
