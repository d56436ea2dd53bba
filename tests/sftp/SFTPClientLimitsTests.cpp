// The SFTP client against servers that misbehave: stalls, slow drips, files larger than listed,
// folders nested without end or too long to list, and replacing files without losing a version.
// The real OpenSSH and ProFTPD servers, reached directly or through a relay that stalls them.
#include "SftpTestServers.h"
#include "StallingRelay.h"

#include "config/FPLog.h"
#include "platform/Error.h"
#include "platform/UserDefaults.h"
#include "remote/RemoteErrors.h"
#include "remote/sftp/SFTPClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace {

unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::uintmax_t sizeOrZero(const std::filesystem::path& path) {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path, ignored);
    return ignored ? 0 : size;
}

template <typename Operation> Error errorOf(Operation operation) {
    try {
        operation();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "the operation succeeded";
    return Error("none", 0, "");
}

RemoteLimits shortLimits() {
    RemoteLimits limits;
    limits.noProgressTimeout = 1500ms;
    limits.lowRateWindow = 2s;
    return limits;
}

class SFTPClientLimitsTest : public IsolatedHomeTest, public ::testing::WithParamInterface<SftpServerKind> {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        account_ = requireSftpAccount(GetParam());
        folder_.emplace(*account_);
    }

    // A connected client; through `relay` when given.
    std::unique_ptr<SFTPClient> connected(const RemoteLimits& limits = {},
                                          const StallingRelay* relay = nullptr) {
        RemoteCapabilities capabilities;
        capabilities.sftpSSHExecSupported = false; // what the connection test finds on these servers
        auto client = std::make_unique<SFTPClient>(capabilities);
        client->setLimits(limits);
        client->connect(account_->host, relay ? relay->port() : account_->port, account_->username,
                        account_->password);
        return client;
    }

    const ServerFolder& folder() const { return *folder_; }
    std::filesystem::path localFile(const std::string& name) const { return home() / name; }

    std::optional<SftpTestAccount> account_;
    std::optional<ServerFolder> folder_;
};

std::string kindParameterName(const ::testing::TestParamInfo<SftpServerKind>& info) {
    return kindName(info.param);
}

} // namespace

// The client looks before replacing a file its listing showed; a name it has not seen is sent as new
// and only looked at when the rename refuses. Both ways end the same.
TEST_P(SFTPClientLimitsTest, AReplacedFileKeepsItsPermissionBitsAndANewFileGetsTheUsualOnes) {
    for (const bool listedFirst : {true, false}) {
        SCOPED_TRACE(listedFirst ? "listed first" : "not listed");
        const std::string dir = listedFirst ? "listed" : "unlisted";
        folder().put(dir + "/script.sh", "#!/bin/sh\necho old\n");
        folder().put(dir + "/private.txt", "old secret");
        std::filesystem::permissions(folder().local() / dir / "script.sh", std::filesystem::perms(0755));
        std::filesystem::permissions(folder().local() / dir / "private.txt", std::filesystem::perms(0600));
        writeFile(localFile("source"), "new version");
        UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
        auto client = connected();
        if (listedFirst)
            client->listRecursive(folder().remote(dir));

        for (const auto* name : {"script.sh", "private.txt", "new.txt"}) {
            const auto entry = client->upload(localFile("source"), folder().remote(dir + "/" + name));
            struct stat info {};
            ASSERT_EQ(::stat((folder().local() / dir / name).c_str(), &info), 0);
            EXPECT_EQ(entry.size, 11);
            EXPECT_EQ(entry.mtime, info.st_mtime) << name;
        }

        // OpenSSH replaces in one step; the ProFTPD server here offers no posix-rename, so the old
        // version was moved aside first. Both end the same way.
        EXPECT_THAT(FPLog::read(), HasSubstr(GetParam() == SftpServerKind::proftpd
                                                 ? "atomic replace (posix-rename) not offered"
                                                 : "atomic replace (posix-rename) offered"));
        EXPECT_EQ(modeOf(folder().local() / dir / "script.sh"), 0755u);
        EXPECT_EQ(modeOf(folder().local() / dir / "private.txt"), 0600u);
        EXPECT_EQ(modeOf(folder().local() / dir / "new.txt"), 0644u);
        for (const auto* name : {"script.sh", "private.txt", "new.txt"})
            EXPECT_EQ(readFile(folder().local() / dir / name), "new version") << name;
        for (const auto& entry : std::filesystem::directory_iterator(folder().local() / dir))
            EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".trwk-")));
    }
}

TEST_P(SFTPClientLimitsTest, AFailedReplaceLeavesTheOldVersionInPlace) {
    // A folder or a link in the target's place: the new version cannot take it, and nothing there is
    // removed.
    folder().put("taken/inside.txt", "keep");
    std::filesystem::create_symlink("taken/inside.txt", folder().local() / "link");
    writeFile(localFile("source"), "new");
    for (const bool listedFirst : {true, false}) {
        SCOPED_TRACE(listedFirst ? "listed first" : "not listed");
        auto client = connected();
        if (listedFirst)
            client->listRecursive(folder().remote());
        for (const auto* name : {"taken", "link"}) {
            const auto error = errorOf([&] { client->upload(localFile("source"), folder().remote(name)); });
            EXPECT_THAT(error.message(), HasSubstr("other than a file")) << name;
        }
        EXPECT_EQ(readFile(folder().local() / "taken/inside.txt"), "keep");
        EXPECT_TRUE(std::filesystem::is_symlink(folder().local() / "link"));
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder().local()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"link", "taken"}));
    }
}

TEST_P(SFTPClientLimitsTest, ADownloadStopsAsSoonAsItPassesTheListedSize) {
    folder().put("grown.bin", std::string(3 * 1024 * 1024, 'x'));
    folder().put("exact.bin", "0123456789");
    auto client = connected();

    const auto error =
        errorOf([&] { client->download(folder().remote("grown.bin"), localFile("copy"), 10); });
    EXPECT_THAT(error.message(), HasSubstr("more than the 10 bytes"));
    EXPECT_LE(sizeOrZero(localFile("copy")), 10u);

    client->download(folder().remote("exact.bin"), localFile("exact"), 10);
    EXPECT_EQ(readFile(localFile("exact")), "0123456789");
    EXPECT_THROW(client->download(folder().remote("exact.bin"), localFile("exact"), 0), Error);
}

TEST_P(SFTPClientLimitsTest, FoldersBeyondTheDepthCapAreUnreadableNotMissing) {
    folder().put("1/2/3/4/5/deep.txt", "d");
    folder().put("1/top.txt", "t");
    auto limits = RemoteLimits{};
    limits.maxListingDepth = 3;
    const auto listing = connected(limits)->listRecursive(folder().remote());

    std::vector<std::string> paths;
    for (const auto& entry : listing.entries)
        paths.push_back(entry.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"1/", "1/2/", "1/2/3/", "1/2/3/4/", "1/top.txt"}));
    EXPECT_EQ(listing.unreadableDirectories, std::vector<std::string>{"1/2/3/4/"});
}

TEST_P(SFTPClientLimitsTest, AFolderListingMoreThanTheCapIsUnreadableAndTheRestIsListed) {
    for (int index = 0; index < 12; ++index)
        folder().put("crowded/f" + std::to_string(index), "");
    folder().put("calm/a.txt", "a");
    auto limits = RemoteLimits{};
    limits.maxEntriesPerFolder = 10;
    auto client = connected(limits);

    const auto listing = client->listRecursive(folder().remote());
    EXPECT_EQ(listing.unreadableDirectories, std::vector<std::string>{"crowded/"});
    const auto hasCalmFile = [](const RemoteListingEntry& entry) { return entry.path == "calm/a.txt"; };
    EXPECT_TRUE(std::any_of(listing.entries.begin(), listing.entries.end(), hasCalmFile));
    // At the root the whole listing fails: there is nothing to sync against.
    EXPECT_EQ(errorOf([&] { client->listRecursive(folder().remote("crowded")); }).message(),
              "Folder listing too large (more than 10 entries)");
}

TEST_P(SFTPClientLimitsTest, AListingWithMoreEntriesThanARunKeepsFails) {
    for (const char* path : {"a/1", "a/2", "b/3", "b/4"})
        folder().put(path, "x");
    auto limits = RemoteLimits{};
    limits.maxEntriesPerListing = 5;
    auto client = connected(limits);
    EXPECT_EQ(client->listRecursive(folder().remote("a")).entries.size(), 2u);
    EXPECT_EQ(errorOf([&] { client->listRecursive(folder().remote()); }).message(),
              remote_errors::listingHasTooManyEntries(5).message());
}

TEST_P(SFTPClientLimitsTest, AServerThatStopsAnsweringEndsTheSessionWithAClearError) {
    folder().put("a.txt", "a");
    StallingRelay relay(account_->port);
    auto client = connected(shortLimits(), &relay);
    client->listRecursive(folder().remote());

    relay.goSilent();
    const auto started = std::chrono::steady_clock::now();
    const auto error = errorOf([&] { client->listRecursive(folder().remote()); });
    EXPECT_THAT(error.message(), HasSubstr("stopped answering"));
    // Later operations fail at once with the same reason instead of waiting again.
    const auto later = errorOf([&] { client->download(folder().remote("a.txt"), localFile("copy")); });
    EXPECT_EQ(later.message(), error.message());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// Small uploads send some requests together; wherever in an upload the server falls silent, the
// session ends with the clear error and every file under its final name is whole.
TEST_P(SFTPClientLimitsTest, AServerFallingSilentDuringSmallUploadsLeavesOnlyWholeFiles) {
    writeFile(localFile("small"), "whole content");
    StallingRelay relay(account_->port);
    auto client = connected(shortLimits(), &relay);
    std::thread silencer([&] {
        std::this_thread::sleep_for(300ms);
        relay.goSilent();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto error = errorOf([&] {
        for (int index = 0; index < 5000; ++index)
            client->upload(localFile("small"), folder().remote("f" + std::to_string(index)));
    });
    silencer.join();
    EXPECT_THAT(error.message(), HasSubstr("stopped answering"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    int temporaries = 0, files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder().local())) {
        if (entry.path().filename().string().find(".trwk-") != std::string::npos) {
            ++temporaries;
            continue;
        }
        ++files;
        EXPECT_EQ(readFile(entry.path()), "whole content") << entry.path();
    }
    EXPECT_GT(files, 0);
    EXPECT_LE(temporaries, 1);
}

TEST_P(SFTPClientLimitsTest, AnUploadCutOffHalfWayLeavesThePreviousFileAndOnlyAPrivateTemporary) {
    folder().put("doc.txt", "old");
    writeFile(localFile("big"), std::string(64 * 1024 * 1024, 'n'));
    StallingRelay relay(account_->port);
    auto client = connected(shortLimits(), &relay);
    const auto temporaryHoldsAMebibyte = [&] {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder().local(), ignored))
            if (entry.path().filename().string().starts_with(".trwk-") &&
                std::filesystem::file_size(entry.path(), ignored) >= 1024 * 1024)
                return true;
        return false;
    };

    relay.trickle(200000);
    // Silent once a part of the file has arrived, long before all of it can have.
    std::thread silencer([&] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!temporaryHoldsAMebibyte() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        relay.goSilent();
    });
    EXPECT_THROW(client->upload(localFile("big"), folder().remote("doc.txt")), Error);
    silencer.join();

    EXPECT_EQ(readFile(folder().local() / "doc.txt"), "old");
    int temporaries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder().local())) {
        if (entry.path().filename() == "doc.txt")
            continue;
        ++temporaries;
        EXPECT_THAT(entry.path().filename().string(), HasSubstr(".trwk-"));
        EXPECT_EQ(modeOf(entry.path()), 0600u);
    }
    EXPECT_EQ(temporaries, 1);
}

TEST_P(SFTPClientLimitsTest, ATransferBelowTheMinimumRateFails) {
    folder().put("big.bin", std::string(4 * 1024 * 1024, 'b'));
    StallingRelay relay(account_->port);
    auto limits = shortLimits();
    limits.noProgressTimeout = 20s;
    limits.minimumRate = 1024 * 1024;
    auto client = connected(limits, &relay);

    relay.trickle(200000);
    const auto error = errorOf([&] { client->download(folder().remote("big.bin"), localFile("copy")); });
    EXPECT_THAT(error.message(), HasSubstr("too slow"));
}

INSTANTIATE_TEST_SUITE_P(Servers, SFTPClientLimitsTest,
                         ::testing::Values(SftpServerKind::openSshSftpOnly, SftpServerKind::proftpd),
                         kindParameterName);

TEST(SFTPClientHandshake, AServerThatAcceptsButNeverSpeaksTimesOut) {
    // The kernel completes the TCP handshake for a listener that never accepts nor sends.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    SFTPClient client(RemoteCapabilities{}, "/nonexistent/known_hosts");
    client.setLimits(shortLimits());
    const auto error = errorOf([&] { client.connect("127.0.0.1", ntohs(address.sin_port), "ann", "pw"); });
    EXPECT_THAT(error.message(), HasSubstr("stopped answering"));
    ::close(listener);
}

// A server that sends an entry without a name, or whose directory read fails half-way, has not told
// what that folder holds: the folder is unreadable (nothing below it is taken as deleted) and the
// rest of the tree is listed. Only a fake can misbehave like this (tests/servers/fake-sftp-server.py).
class SFTPMisbehavingServerTest : public IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        const auto setting = [](const char* key) {
            const auto value = serverSetting("sshd", key);
            if (!value)
                throw std::runtime_error(std::string("the test sshd is not running (no ") + key + ")");
            return *value;
        };
        RemoteCapabilities capabilities;
        capabilities.sftpSSHExecSupported = false;
        client.emplace(capabilities);
        client->connect(setting("HOST"), std::stoll(setting("PORT")), setting("FAKE_USER"),
                        setting("PASSWORD"));
    }

    std::optional<SFTPClient> client;
};

// A folder whose read never ends stops at the cap a WebDAV folder has, with the same message.
TEST_F(SFTPMisbehavingServerTest, BadDirectoryReadsMakeTheirFolderUnreadable) {
    UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
    const auto listing = client->listRecursive("/");

    std::vector<std::string> paths;
    for (const auto& entry : listing.entries)
        paths.push_back(entry.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"broken/", "empty-name/", "endless/", "fine/", "fine/ok.txt"}));
    EXPECT_EQ(listing.unreadableDirectories,
              (std::vector<std::string>{"broken/", "empty-name/", "endless/"}));
    EXPECT_THAT(FPLog::read(), HasSubstr("Folder listing too large (more than 250000 entries)"));
    // As the listed root, such a folder fails the listing.
    EXPECT_THROW(client->listRecursive("/empty-name"), Error);
    EXPECT_THROW(client->listRecursive("/broken"), Error);
    EXPECT_EQ(errorOf([&] { client->listRecursive("/endless"); }).message(),
              "Folder listing too large (more than 250000 entries)");
}

// A second channel that fails in the middle of a batch (here the server ends it) is closed: the batch's
// files go one by one on the session's own channel, and the next batch opens a new second channel.
TEST_F(SFTPMisbehavingServerTest, FilesOfABatchWhoseChannelFailsGoOneByOne) {
    UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
    client->listRecursive("/");
    for (const std::string round : {"first", "second"}) {
        std::vector<RemoteUploadRequest> requests;
        for (int index = 0; index < 3; ++index) {
            const auto local = home() / (round + std::to_string(index));
            writeFile(local, round + std::string(static_cast<std::size_t>(index), '+'));
            requests.push_back(
                {local, "/fine/" + round + std::to_string(index) + ".txt", UploadTarget::nothing()});
        }
        const auto results = client->uploadFiles(requests);
        ASSERT_EQ(results.size(), requests.size());
        for (std::size_t index = 0; index < results.size(); ++index) {
            EXPECT_FALSE(results[index].failure) << round << index;
            EXPECT_EQ(results[index].listed.size, static_cast<std::int64_t>(round.size() + index))
                << round << index;
        }
    }
    const auto log = FPLog::read();
    EXPECT_THAT(log, HasSubstr("0 of 3 small new files arrived together"));
    std::size_t closed = 0;
    for (auto at = log.find("the second SFTP channel failed and is closed"); at != std::string::npos;
         at = log.find("the second SFTP channel failed and is closed", at + 1))
        ++closed;
    EXPECT_EQ(closed, 2u) << log;
}
