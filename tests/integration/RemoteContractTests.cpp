// The contract every remote client keeps, run alike against the real OpenSSH, vsftpd and Apache
// servers and against the folder stand-in the engine tests use: the same operations give the same
// results and the same failures.
#include "config/AppGroupConfig.h"
#include "platform/Error.h"
#include "remote/RemoteClientFactory.h"
#include "remote/RemoteErrors.h"
#include "remote/sftp/SshLibrary.h"
#include "support/TestSupport.h"
#include "sync/FolderRemoteClient.h"
#include "webdav/WebDAVTestServer.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {

// A connected client, the test's own folder as the engine names it, and where that folder lies on
// this machine.
struct ContractServer {
    std::unique_ptr<SyncRemoteClient> client;
    std::string root;
    std::filesystem::path onDisk;
    std::unique_ptr<TemporaryFolder> folderServer;
};

ContractServer connectTo(const std::string& protocol) {
    ContractServer server;
    const std::string folder = uniqueFolderName("contract");
    AppGroupConfig config;
    if (protocol == "sftp") {
        initializeSshLibrary();
        config.protocolType = SyncProtocol::sftp;
        config.host = requiredServerSetting("sshd", "HOST");
        config.port = std::stoll(requiredServerSetting("sshd", "PORT"));
        config.username = requiredServerSetting("sshd", "SHELL_USER");
        config.password = requiredServerSetting("sshd", "PASSWORD");
        server.root = folder; // below the login folder
        server.onDisk = std::filesystem::path(requiredServerSetting("sshd", "SHELL_HOME")) / folder;
    } else if (protocol == "ftps") {
        config.protocolType = SyncProtocol::ftps;
        config.host = requiredServerSetting("vsftpd", "HOST");
        config.port = std::stoll(requiredServerSetting("vsftpd", "EXPLICIT_PORT"));
        config.username = requiredServerSetting("vsftpd", "USER");
        config.password = requiredServerSetting("vsftpd", "PASSWORD");
        config.ftpsMode = FTPSMode::explicitTLS;
        ::setenv("CURL_CA_BUNDLE", requiredServerSetting("vsftpd", "CA_FILE").c_str(), 1);
        server.root = "/" + folder;
        server.onDisk = std::filesystem::path(requiredServerSetting("vsftpd", "ROOT")) / folder;
    } else if (protocol == "webdav") {
        const auto apache = apacheWebDAV();
        if (!apache)
            throw std::runtime_error("The apache-webdav test server is not running.");
        config.protocolType = SyncProtocol::webdav;
        config.host = apache->host;
        config.port = apache->port;
        config.username = apache->user;
        config.password = apache->password;
        ::setenv("SSL_CERT_FILE", apache->caFile.c_str(), 1);
        server.root = "/" + folder;
        server.onDisk = apache->root / folder;
    } else {
        server.folderServer = std::make_unique<TemporaryFolder>();
        server.client = std::make_unique<FolderRemoteClient>(server.folderServer->path());
        server.root = folder;
        server.onDisk = server.folderServer->path() / folder;
    }
    if (!server.client)
        server.client = makeRemoteClient(config);
    server.client->connect(config.host, config.port, config.username, config.password);
    server.client->createDirectory(server.root);
    // A WebDAV client creates the folders an upload needs only below a root it has listed.
    EXPECT_TRUE(server.client->listRecursive(server.root).entries.empty());
    return server;
}

template <typename Action> std::optional<Error> errorOf(Action action) {
    try {
        action();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

class RemoteContract : public IsolatedHomeTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        server = connectTo(GetParam());
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(server.onDisk, ignored);
        server = {};
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("CURL_CA_BUNDLE");
        IsolatedHomeTest::TearDown();
    }

    std::string remote(const std::string& relative) const { return server.root + "/" + relative; }
    SyncRemoteClient& client() { return *server.client; }

    void put(const std::string& relative, const std::string& content) {
        writeFile(home() / "upload", content);
        client().upload(home() / "upload", remote(relative));
    }
    std::string get(const std::string& relative) {
        client().download(remote(relative), home() / "download");
        return readFile(home() / "download");
    }
    std::vector<std::string> listed() {
        std::vector<std::string> paths;
        for (const auto& entry : client().listRecursive(server.root).entries)
            paths.push_back(entry.path);
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    ContractServer server;
};

TEST_P(RemoteContract, UploadsListsAndDownloadsNamesWithSpacesAndAccents) {
    const std::string name = "my folder/caf\xC3\xA9 \xC3\xBC ber.txt";
    put(name, "accents and spaces");
    put("plain.txt", "");
    EXPECT_EQ(listed(), (std::vector<std::string>{"my folder/", name, "plain.txt"}));
    EXPECT_EQ(get(name), "accents and spaces");
    EXPECT_EQ(get("plain.txt"), "");
    put(name, "replaced");
    EXPECT_EQ(get(name), "replaced");
    EXPECT_EQ(listed().size(), 3u); // no temporary left beside it
}

TEST_P(RemoteContract, CreateDirectoryMakesParentsAndAcceptsAnExistingOne) {
    client().createDirectory(remote("a/b c/d"));
    client().createDirectory(remote("a/b c/d"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"a/", "a/b c/", "a/b c/d/"}));
}

TEST_P(RemoteContract, DeleteRemovesAFileAndAMissingOneCountsAsDeleted) {
    put("gone.txt", "x");
    client().deleteFile(remote("gone.txt"));
    EXPECT_TRUE(listed().empty());
    client().deleteFile(remote("gone.txt"));
    client().deleteFile(remote("never there.txt"));
}

TEST_P(RemoteContract, DownloadOfAMissingFileFailsAsNotFound) {
    writeFile(home() / "download", "kept");
    const auto error = errorOf([&] { client().download(remote("missing.txt"), home() / "download"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(remoteFailureOf(*error), RemoteFailure::notFound) << error->describe();
}

// The folder is the server account's to read only: by its mode on disk, and for Apache (which answers
// a write it cannot make with 500) by the test server's rule for folders named "no-access".
TEST_P(RemoteContract, WritingWhereTheAccountMayNotFailsAsPermissionDenied) {
    const auto locked = server.onDisk / "no-access";
    std::filesystem::create_directory(locked);
    ASSERT_EQ(::chown(locked.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const auto error = errorOf([&] { put("no-access/new.txt", "x"); });
    ::chmod(locked.c_str(), 0777);
    ASSERT_TRUE(error);
    EXPECT_EQ(remoteFailureOf(*error), RemoteFailure::permissionDenied) << error->describe();
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteContract, ::testing::Values("sftp", "ftps", "webdav", "folder"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace tarnwick::test
