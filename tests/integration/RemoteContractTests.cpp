// The contract every remote client keeps, run alike against the real OpenSSH, vsftpd and Apache
// servers and against the folder stand-in the engine tests use: the same operations give the same
// results and the same failures.
#include "config/AppGroupConfig.h"
#include "platform/Error.h"
#include "remote/RemoteClientFactory.h"
#include "remote/RemoteErrors.h"
#include "remote/UploadTemporaryNames.h"
#include "remote/sftp/SshLibrary.h"
#include "support/TestSupport.h"
#include "sync/FolderRemoteClient.h"
#include "sync/UploadLeftovers.h"
#include "webdav/WebDAVTestServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::test {
namespace {

// A connected client, the test's own folder as the engine names it, and where that folder lies on
// this machine.
struct ContractServer {
    std::unique_ptr<SyncRemoteClient> client;
    std::string root;
    // The same folder in this machine's file system; tests write, chmod and backdate files there
    // directly, and TearDown removes it.
    std::filesystem::path onDisk;
    std::unique_ptr<TemporaryFolder> folderServer;
};

ContractServer connectTo(const std::string& protocol) {
    ContractServer server;
    const std::string folder = uniqueFolderName("contract");
    AppGroupConfig config;
    if (protocol == "sftp") {
        // The SSH library is set up before makeRemoteClient builds the SFTP client below.
        initializeSshLibrary();
        config.protocolType = SyncProtocol::sftp;
        config.host = requiredServerSetting("sshd", "HOST");
        // std::stoll throws on a setting that is not a number, failing SetUp.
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
        // vsftpd is reached on its explicit port, where TLS starts after the plain login greeting.
        config.ftpsMode = FTPSMode::explicitTLS;
        ::setenv("CURL_CA_BUNDLE", requiredServerSetting("vsftpd", "CA_FILE").c_str(), 1);
        server.root = "/" + folder;
        server.onDisk = std::filesystem::path(requiredServerSetting("vsftpd", "ROOT")) / folder;
    } else if (protocol == "webdav") {
        const auto apache = apacheWebDAV();
        // apacheWebDAV gives nothing when the server is not up; this turns that into a failing
        // exception.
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
    // The unique name means no earlier test's files can be in it, which the empty listing below
    // also checks.
    server.client->createDirectory(server.root);
    // A WebDAV client creates the folders an upload needs only below a root it has listed.
    EXPECT_TRUE(server.client->listRecursive(server.root).entries.empty());
    return server;
}

// Runs action and returns the Error it threw, or nullopt when it returned; exceptions of any other
// type pass through to the test.
template <typename Action> std::optional<Error> errorOf(Action action) {
    try {
        action();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

// The parameter is the protocol name; each test gets its own connection and its own empty folder.
class RemoteContract : public IsolatedHomeTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        server = connectTo(GetParam());
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code keeps TearDown from throwing when the folder is already gone or cannot be
        // removed.
        std::filesystem::remove_all(server.onDisk, ignored);
        server = {};
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("CURL_CA_BUNDLE");
        IsolatedHomeTest::TearDown();
    }

    // Joins with one slash: a root of "/f" and "a/b.txt" give "/f/a/b.txt".
    std::string remote(const std::string& relative) const { return server.root + "/" + relative; }
    SyncRemoteClient& client() { return *server.client; }

    // Every call reuses the same local file, so only its latest content goes up.
    void put(const std::string& relative, const std::string& content) {
        writeFile(home() / "upload", content);
        client().upload(home() / "upload", remote(relative));
    }
    // Downloads over the same local file each time and returns its bytes.
    std::string get(const std::string& relative) {
        client().download(remote(relative), home() / "download");
        return readFile(home() / "download");
    }
    // Sorted because servers list in their own order; directories appear with a trailing slash, as
    // the expected vectors show.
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
    // UTF-8 accented letters and spaces, inside a folder that the upload itself must create.
    const std::string name = "my folder/caf\xC3\xA9 \xC3\xBC ber.txt";
    put(name, "accents and spaces");
    // An empty file must survive the round trip as empty.
    put("plain.txt", "");
    // The folder made for the upload is listed too, as "my folder/".
    EXPECT_EQ(listed(), (std::vector<std::string>{"my folder/", name, "plain.txt"}));
    EXPECT_EQ(get(name), "accents and spaces");
    EXPECT_EQ(get("plain.txt"), "");
    // A second upload to the same name must replace it, not fail or add a copy.
    put(name, "replaced");
    EXPECT_EQ(get(name), "replaced");
    EXPECT_EQ(listed().size(), 3u); // no temporary left beside it
}

TEST_P(RemoteContract, CreateDirectoryMakesParentsAndAcceptsAnExistingOne) {
    client().createDirectory(remote("a/b c/d"));
    // Creating a folder that exists must not throw.
    client().createDirectory(remote("a/b c/d"));
    // Each parent made along the way is listed.
    EXPECT_EQ(listed(), (std::vector<std::string>{"a/", "a/b c/", "a/b c/d/"}));
}

TEST_P(RemoteContract, DeleteRemovesAFileAndAMissingOneCountsAsDeleted) {
    put("gone.txt", "x");
    client().deleteFile(remote("gone.txt"));
    EXPECT_TRUE(listed().empty());
    // A second deletion, and one of a name never written, both count as done and must not throw.
    client().deleteFile(remote("gone.txt"));
    client().deleteFile(remote("never there.txt"));
}

// Another computer's edit since the listing is never deleted; a file still as listed is.
TEST_P(RemoteContract, ADeletionLeavesAFileChangedSinceTheListingAlone) {
    if (GetParam() == std::string("folder"))
        GTEST_SKIP() << "the folder stand-in deletes as deleteFile does";
    put("edited.txt", "as listed");
    put("same.txt", "as listed");
    const auto listing = client().listRecursive(server.root);
    // Builds the UploadTarget a run would keep from the listing entry; a missing entry records a
    // failure and yields nothing().
    const auto seen = [&listing](const std::string& path) {
        for (const auto& entry : listing.entries)
            if (entry.path == path)
                return UploadTarget::file(entry.size, entry.mtime, entry.etag, entry.timePrecisionSeconds);
        ADD_FAILURE() << path << " is not listed";
        return UploadTarget::nothing();
    };
    // Longer, so the size differs even where the server's time cannot tell the edit apart.
    put("edited.txt", "another computer's longer edit");
    try {
        client().deleteFileIfUnchanged(remote("edited.txt"), seen("edited.txt"));
        ADD_FAILURE() << "a file changed since the listing was deleted";
    } catch (const Error& error) {
        // Compares messages, so the deletion must fail with exactly this error and no other.
        EXPECT_EQ(error.message(), remote_errors::changedOnServerBeforeDeletion().message());
    }
    client().deleteFileIfUnchanged(remote("same.txt"), seen("same.txt"));
    // Only the unchanged file went; the edited one keeps the other computer's content.
    EXPECT_EQ(listed(), std::vector<std::string>{"edited.txt"});
    EXPECT_EQ(get("edited.txt"), "another computer's longer edit");
}

TEST_P(RemoteContract, DownloadOfAMissingFileFailsAsNotFound) {
    // A local file already at the target; the test checks only the kind of failure.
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
    // Owned by root and mode 0555, so the server account can read but not write; the chown needs
    // the test to run with root's rights.
    ASSERT_EQ(::chown(locked.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const auto error = errorOf([&] { put("no-access/new.txt", "x"); });
    ::chmod(locked.c_str(), 0777);
    ASSERT_TRUE(error);
    EXPECT_EQ(remoteFailureOf(*error), RemoteFailure::permissionDenied) << error->describe();
}

// Upload temporaries: the real clients write them, report them apart from the files they list, and a
// run removes those a killed upload left. The folder stand-in writes none.
using UploadLeftoverContract = RemoteContract;

TEST_P(UploadLeftoverContract, ARunRemovesItsOwnAndOldTemporariesAndKeepsLiveOnesAndLookAlikes) {
    const std::string own = "0123456789AB";
    const std::string other = "FEDCBA987654";
    const std::string id = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
    // The client now names its temporaries with this stamp, which removeUploadLeftovers below
    // treats as its own.
    client().setUploadStamp(own);
    put("sub/kept.txt", "a file of the user");
    const std::vector<std::string> removed = {
        ".trwk-" + own + "-" + id + ".part",                // this drive's, however fresh
        "sub/.tarnwick-upload-" + own + "-" + id + ".part", // also in the other form
        "sub/.trwk-" + other + "-" + id + ".part",          // another computer's, old
        ".tarnwick-upload-" + id + ".part",                 // an earlier version's, old
    };
    const std::vector<std::string> kept = {
        ".trwk-" + other + "-" + id + ".part",   // another computer's, fresh
        "sub/.trwk-" + id + ".part",             // an earlier version's, fresh
        ".trwk-" + own + "-" + id + ".part.txt", // the user's look-alikes
        ".trwk-notes.part",
        ".trwk-" + own + "-1b4e28ba-2fa1-11d2-883f-0016d3cca427.part",
        ".tarnwick-upload-" + own + id + ".part",
    };
    const auto twoHoursAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    struct stat folder {};
    ASSERT_EQ(::stat(server.onDisk.c_str(), &folder), 0);
    for (const auto& path : removed) {
        writeFile(server.onDisk / path, "cut off");
        // Foreign and stampless temporaries are backdated two hours; those carrying this client's
        // stamp stay fresh, to show they go however new.
        if (path.find(own) == std::string::npos)
            std::filesystem::last_write_time(server.onDisk / path, twoHoursAgo);
    }
    for (const auto& path : kept)
        writeFile(server.onDisk / path, "kept");
    // The ".part.txt" look-alike is old too, so only its name keeps it.
    std::filesystem::last_write_time(server.onDisk / kept[2], twoHoursAgo);
    // A folder named exactly like one of this client's temporaries must be left whole, with its
    // content.
    const auto folderNamedLikeOne = server.onDisk / ("sub/.trwk-" + own + "-" + id + ".part");
    std::filesystem::create_directory(folderNamedLikeOne);
    writeFile(folderNamedLikeOne / "inside.txt", "kept");
    // The test process wrote these files; handing them to the folder's owner lets the server
    // account delete them. lchown does not follow links.
    for (const auto& path : std::filesystem::recursive_directory_iterator(server.onDisk))
        ASSERT_EQ(::lchown(path.path().c_str(), folder.st_uid, folder.st_gid), 0);

    const auto listing = client().listRecursive(server.root);
    std::vector<std::string> entries;
    for (const auto& entry : listing.entries)
        entries.push_back(entry.path);
    EXPECT_EQ(entries, (std::vector<std::string>{"sub/", "sub/kept.txt"})) << "temporaries are never synced";
    std::vector<std::string> leftovers;
    for (const auto& leftover : listing.uploadLeftovers) {
        leftovers.push_back(leftover.path);
        // Each leftover needs a time, since the age decides whether a foreign one goes.
        EXPECT_TRUE(leftover.mtime) << leftover.path;
    }
    std::sort(leftovers.begin(), leftovers.end());
    std::vector<std::string> expected = removed;
    // The two fresh temporaries with recognised names are reported but kept; the other look-alikes
    // are not reported at all.
    expected.insert(expected.end(), kept.begin(), kept.begin() + 2);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(leftovers, expected);

    // Current time in whole seconds since the epoch, the value passed as now.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The prefix turns each leftover's relative path into the path the client needs.
    SyncEngine::removeUploadLeftovers(client(), listing.uploadLeftovers, server.root + "/", own, now);
    for (const auto& path : removed)
        EXPECT_FALSE(std::filesystem::exists(server.onDisk / path)) << path;
    for (const auto& path : kept)
        EXPECT_TRUE(std::filesystem::exists(server.onDisk / path)) << path;
    EXPECT_TRUE(std::filesystem::exists(folderNamedLikeOne / "inside.txt"));
    EXPECT_EQ(readFile(server.onDisk / "sub/kept.txt"), "a file of the user");
}

// A temporary an upload writes carries the client's stamp, so a killed one is known as its own. Apache
// gives it its name only once the PUT is whole, the MOVE follows at once: its log shows the name.
TEST_P(UploadLeftoverContract, AnUploadsTemporaryCarriesTheClientsStamp) {
    // Twelve characters, as uploadTemporaryStamp must read back below.
    client().setUploadStamp("0123456789AB");
    const auto isOurs = [](const std::string& name) {
        return name.starts_with(kFileTemporaryPrefix) || name.starts_with(kWebDAVTemporaryPrefix);
    };
    std::string seen;
    const auto big = home() / "big";
    // 32 MiB, so the upload lasts long enough for the watcher to see its temporary.
    writeFile(big, std::string(32 << 20, 'x'));
    std::atomic<bool> uploading = true;
    // Polls the folder until a temporary name shows up or the upload has ended.
    std::thread watcher([&] {
        while (uploading && seen.empty()) {
            std::error_code ignored; // the temporary may go while the folder is read
            for (std::filesystem::directory_iterator item(server.onDisk, ignored), end; item != end;
                 item.increment(ignored))
                if (isOurs(item->path().filename().string()))
                    seen = item->path().filename().string();
        }
    });
    client().upload(big, remote("big.bin"));
    // Ends the watcher's loop even if it saw nothing.
    uploading = false;
    watcher.join();
    // Apache shows no temporary name on disk during the PUT, so the name is taken from the access
    // log instead.
    if (GetParam() == "webdav") {
        std::ifstream log(apacheWebDAV()->errorLog.parent_path() / "access.log");
        const std::string put = "\"PUT /" + server.onDisk.filename().string() + "/";
        for (std::string line; std::getline(log, line);)
            if (const auto at = line.find(put); at != std::string::npos)
                seen = line.substr(at + put.size(), line.find(' ', at + put.size()) - at - put.size());
    }
    ASSERT_FALSE(seen.empty()) << "no temporary seen during the upload";
    EXPECT_EQ(uploadTemporaryStamp(seen), "0123456789AB") << seen;
}

INSTANTIATE_TEST_SUITE_P(Servers, UploadLeftoverContract, ::testing::Values("sftp", "ftps", "webdav"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

INSTANTIATE_TEST_SUITE_P(Servers, RemoteContract, ::testing::Values("sftp", "ftps", "webdav", "folder"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace tarnwick::test
