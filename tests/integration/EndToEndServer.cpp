/*
 * Builds an account configuration that points at a new folder on one of the loopback test servers.
 * The server is picked by the compile-time TARNWICK_E2E_PROTOCOL: sftp, ftps, or WebDAV for any
 * other value. Each setting comes from requiredServerSetting for that server's script. ServerSide
 * opens its own remote client with such a configuration and plays the server's side in tests,
 * putting, getting, removing and listing files under the root. forThisProtocol creates a
 * ServerSide briefly so the folder exists before it returns.
 */
#include "EndToEndServer.h"

#include "platform/Uuid.h"
#include "remote/RemoteClientFactory.h"
#include "remote/RemotePaths.h"
#include "remote/sftp/SshLibrary.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {} // namespace

EndToEndServer EndToEndServer::forThisProtocol() {
    const std::string protocol = TARNWICK_E2E_PROTOCOL;
    EndToEndServer server;
    auto& config = server.config;
    // A new UUID per call gives each server its own empty folder, so one test can call
    // forThisProtocol several times and keep the folders apart.
    const auto folder = "e2e-" + Uuid::generate().text();
    if (protocol == "sftp") {
        initializeSshLibrary(); // on the test's thread, before any run starts threads of its own
        server.script = "sshd";
        config.protocolType = SyncProtocol::sftp;
        config.port = std::stoll(requiredServerSetting(server.script, "PORT"));
        config.username = requiredServerSetting(server.script, "SHELL_USER");
        config.rootPath = folder; // below the login folder
        server.folderOnDisk =
            std::filesystem::path(requiredServerSetting(server.script, "SHELL_HOME")) / folder;
        // What the connection test records for this account.
        config.remoteCapabilities.sftpSSHExecSupported = true;
        // Recorded here because the connection test would find these capabilities on this server.
        config.remoteCapabilities.remoteDiskSpaceLikelySupported = true;
    } else if (protocol == "ftps") {
        server.script = "vsftpd";
        config.protocolType = SyncProtocol::ftps;
        config.port = std::stoll(requiredServerSetting(server.script, "EXPLICIT_PORT"));
        config.username = requiredServerSetting(server.script, "USER");
        config.rootPath = "/" + folder;
        server.folderOnDisk = std::filesystem::path(requiredServerSetting(server.script, "ROOT")) / folder;
        // CURL_CA_BUNDLE is set in this process's environment, so curl run from the tests, or from
        // a daemon spawned later with this environment, trusts the server's CA file.
        config.ftpsMode = FTPSMode::explicitTLS;
        ::setenv("CURL_CA_BUNDLE", requiredServerSetting(server.script, "CA_FILE").c_str(), 1);
    } else {
        server.script = "apache-webdav";
        config.protocolType = SyncProtocol::webdav;
        config.port = std::stoll(requiredServerSetting(server.script, "PORT"));
        config.username = requiredServerSetting(server.script, "USER");
        config.rootPath = "/" + folder;
        // SSL_CERT_FILE names the default CA file for OpenSSL-based clients, which lets them trust
        // the WebDAV server's certificate.
        server.folderOnDisk = std::filesystem::path(requiredServerSetting(server.script, "ROOT")) / folder;
        ::setenv("SSL_CERT_FILE", requiredServerSetting(server.script, "CA_FILE").c_str(), 1);
    }
    config.host = requiredServerSetting(server.script, "HOST");
    config.password = requiredServerSetting(server.script, "PASSWORD");
    // Marked as tested because tests use this configuration directly, without running the
    // connection test.
    config.connectionTestCompleted = true;
    // LOG is optional, and an empty string means the script names no log file.
    server.logFile = serverSetting(server.script, "LOG").value_or("");
    // Created and destroyed at once. Its constructor creates the root folder on the server.
    const ServerSide createsTheAccountsFolder(config);
    return server;
}

// Connects at construction. An error from createDirectory is ignored, so a root that already
// exists is accepted.
ServerSide::ServerSide(const AppGroupConfig& config) : config_(config), client_(makeRemoteClient(config)) {
    client_->connect(config.host, config.port, config.username, config.password);
    try {
        client_->createDirectory(normalizedRemoteRoot(config.rootPath));
    } catch (const std::exception&) {
        // already there
    }
    // A WebDAV client creates the folders an upload needs only below a root it has listed.
    client_->listRecursive(normalizedRemoteRoot(config.rootPath));
}

ServerSide::~ServerSide() = default;

std::string ServerSide::remotePath(const std::string& path) const {
    return remotePathPrefix(config_.rootPath) + path;
}

void ServerSide::put(const std::string& path, const std::string& content) {
    // The client uploads and downloads local files, so the content passes through a file inside a
    // TemporaryFolder.
    const TemporaryFolder folder;
    writeFile(folder.path() / "content", content);
    client_->upload(folder.path() / "content", remotePath(path));
}

std::string ServerSide::get(const std::string& path) {
    const TemporaryFolder folder;
    client_->download(remotePath(path), folder.path() / "content");
    return readFile(folder.path() / "content");
}

void ServerSide::remove(const std::string& path) {
    client_->deleteFile(remotePath(path));
}

// Keeps files only and sorts them, so tests can compare against literal vectors of root-relative
// paths such as "notes/saved.txt".
std::vector<std::string> ServerSide::files() {
    std::vector<std::string> paths;
    for (const auto& entry : client_->listRecursive(normalizedRemoteRoot(config_.rootPath)).entries)
        if (!entry.isDirectory)
            paths.push_back(entry.path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace tarnwick::test
