// Whole sync runs against the real loopback server of one protocol (this file is built once per
// protocol): the engine in this process on a folder drive, and tarnwick-cli as a user runs it, on an
// image drive mounted with fuse2fs and on a folder drive.
#include "EndToEndServer.h"
#include "support/TestSupport.h"
#include "sync/RecordingStatusModel.h"
#include "sync/SecureFolderReencryption.h"

#include "drive/DriveTools.h"
#include "drive/SyncVolumeManager.h"
#include "platform/ChildProcess.h"
#include "platform/EventLoop.h"
#include "platform/InterProcessLock.h"
#include "remote/RemoteClientFactory.h"
#include "remote/RemotePaths.h"
#include "remote/UploadTemporaryNames.h"
#include "securefolder/SecureFolderKeyManager.h"
#include "sync/AccountLock.h"
#include "sync/DriveIdentity.h"
#include "sync/SyncJournal.h"
#include "sync/SyncRunControl.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The files a user sees below a folder: hidden names (and all inside hidden folders) left out.
std::vector<std::string> filesBelow(const fs::path& root) {
    std::vector<std::string> paths;
    for (auto item = fs::recursive_directory_iterator(root); item != fs::recursive_directory_iterator();
         ++item) {
        const bool hidden = item->path().filename().string().starts_with(".");
        if (hidden && item->is_directory())
            item.disable_recursion_pending();
        else if (!hidden && item->is_regular_file())
            paths.push_back(fs::relative(item->path(), root).generic_string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Rewrites a file in place with content of the same size and puts its time back, as a tool that keeps
// times does, or a second edit within the second the last sync saw.
void rewriteKeepingTime(const fs::path& file, const std::string& content) {
    const auto time = fs::last_write_time(file);
    writeFile(file, content);
    fs::last_write_time(file, time);
}

// A time no run of the test can be later than: files with it are never older than the run that saw them.
fs::file_time_type inTheNextHour() {
    return fs::file_time_type::clock::now() + 1h;
}

// The real client of the protocol, with a moment in the middle of the listing where the test acts.
class ClientWithListingHook final : public SyncRemoteClient {
public:
    ClientWithListingHook(std::unique_ptr<SyncRemoteClient> inner, std::function<void()> duringListing)
        : inner_(std::move(inner)), duringListing_(std::move(duringListing)) {}

    void connect(const std::string& host, std::int64_t port, const std::string& user,
                 const std::string& password) override {
        inner_->connect(host, port, user, password);
    }
    RemoteListing listRecursive(const std::string& root) override {
        auto listing = inner_->listRecursive(root);
        if (duringListing_)
            duringListing_();
        return listing;
    }
    void download(const std::string& remotePath, const fs::path& localFile,
                  std::optional<std::int64_t> expectedSize) override {
        inner_->download(remotePath, localFile, expectedSize);
    }
    using UploadResult =
        decltype(std::declval<SyncRemoteClient&>().upload(std::declval<const fs::path&>(), std::string()));
    UploadResult upload(const fs::path& localFile, const std::string& remotePath) override {
        return inner_->upload(localFile, remotePath);
    }
    UploadResult uploadIfUnchanged(const fs::path& localFile, const std::string& remotePath,
                                   const UploadTarget& target) override {
        return inner_->uploadIfUnchanged(localFile, remotePath, target);
    }
    void deleteFile(const std::string& remotePath) override { inner_->deleteFile(remotePath); }
    void createDirectory(const std::string& remotePath) override { inner_->createDirectory(remotePath); }
    std::optional<RemoteDiskSpace> diskSpace(const std::string& rootPath) override {
        return inner_->diskSpace(rootPath);
    }
    std::vector<RemoteFileResult> downloadFiles(const std::vector<RemoteDownloadRequest>& requests) override {
        return inner_->downloadFiles(requests);
    }
    std::vector<RemoteFileResult> uploadFiles(const std::vector<RemoteUploadRequest>& requests) override {
        return inner_->uploadFiles(requests);
    }
    std::vector<RemoteFileResult> deleteFiles(const std::vector<std::string>& remotePaths) override {
        return inner_->deleteFiles(remotePaths);
    }
    void deleteFileIfUnchanged(const std::string& remotePath, const UploadTarget& seen) override {
        inner_->deleteFileIfUnchanged(remotePath, seen);
    }
    std::vector<RemoteFileResult>
    deleteFilesIfUnchanged(const std::vector<RemoteDeleteRequest>& requests) override {
        return inner_->deleteFilesIfUnchanged(requests);
    }
    void refineListedTimes(RemoteListing& listing, const std::string& root,
                           const std::vector<std::size_t>& entries) override {
        inner_->refineListedTimes(listing, root, entries);
    }
    std::size_t filesPerBatch() const noexcept override { return inner_->filesPerBatch(); }
    // The run's extra connections learn from the run's own, as the real clients do.
    void shareKnownFolders(const SyncRemoteClient& other) override {
        if (const auto* hooked = dynamic_cast<const ClientWithListingHook*>(&other))
            inner_->shareKnownFolders(*hooked->inner_);
    }

private:
    std::unique_ptr<SyncRemoteClient> inner_;
    std::function<void()> duringListing_;
};

// Writes a file in place each time a transfer of this process has begun to read it, at most `times`
// times: a block at its start and one byte more at its end, so every file system shows the change in
// the size (an image drive keeps whole seconds only).
class WriterDuringReads {
public:
    WriterDuringReads(const fs::path& file, int times)
        : file_(fs::canonical(file)), times_(times), thread_([this] { run(); }) {}
    ~WriterDuringReads() {
        stop_ = true;
        thread_.join();
    }
    int writes() const { return writes_; }

private:
    // How far an open descriptor of this process has read into the file; none when none is open.
    std::optional<std::int64_t> readPosition() const {
        std::optional<std::int64_t> position;
        for (const auto& item : fs::directory_iterator("/proc/self/fd")) {
            std::error_code failed;
            if (fs::read_symlink(item.path(), failed) != file_ || failed)
                continue;
            std::ifstream info("/proc/self/fdinfo/" + item.path().filename().string());
            std::string key;
            std::int64_t value = 0;
            if (info >> key >> value && key == "pos:")
                position = std::max(position.value_or(0), value);
        }
        return position;
    }

    void run() {
        bool waitForClose = false;
        while (!stop_ && writes_ < times_) {
            const auto position = readPosition();
            if (waitForClose && !position)
                waitForClose = false;
            else if (!waitForClose && position && *position > 0) {
                const auto size = static_cast<std::int64_t>(fs::file_size(file_));
                std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
                out << "rewritten " << writes_;
                out.seekp(size);
                out << static_cast<char>('a' + writes_);
                ++writes_;
                waitForClose = true;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    fs::path file_;
    int times_;
    std::atomic<bool> stop_{false};
    std::atomic<int> writes_{0};
    std::thread thread_;
};

void printFileOnFailure(const std::string& title, const std::string& path) {
    std::ifstream file(path);
    if (file)
        std::cerr << "----- " << title << " (" << path << ")\n" << file.rdbuf() << "\n";
}

std::string sealedWith(const std::string& plain, const SecureFolderKey& key) {
    const auto sealed = SecureFolderCrypto::encrypt(
        std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), key);
    return std::string(sealed.begin(), sealed.end());
}

// The plain text of a sealed file; throws Error when `key` does not open it.
std::string openedWith(const std::string& sealed, const SecureFolderKey& key) {
    const auto opened = SecureFolderCrypto::decrypt(
        std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()), key);
    return std::string(opened.begin(), opened.end());
}

class EndToEndTest : public IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        MainQueue::install(&loop);
        server = EndToEndServer::forThisProtocol();
        SyncEngine::ensureDriveIdentity(drive.path());
    }

    void TearDown() override {
        if (HasFailure())
            printFileOnFailure("server log", server.logFile);
        IsolatedHomeTest::TearDown();
    }

    SyncRunControl::Environment environment() {
        return {[this] { return server.config; },
                [this] { return std::optional(account); },
                [this] { return std::optional(driveRoot.value_or(drive.path())); },
                [this](const AppGroupConfig& config) -> std::unique_ptr<SyncRemoteClient> {
                    // A run opens its extra connections side by side, so this runs on several threads.
                    std::lock_guard lock(hookMutex);
                    return std::make_unique<ClientWithListingHook>(makeRemoteClient(config),
                                                                   std::exchange(duringListing, nullptr));
                },
                &model,
                [](const SyncStorageIssues&) {},
                {}};
    }

    // One run of the engine (allowed to carry out deletions the brake would stop); the message it
    // completed with.
    std::optional<std::string> sync(bool allowDeletions = false) {
        SyncRunControl control(environment());
        if (allowDeletions)
            control.allowMassDeletionsInNextRun();
        std::optional<std::optional<std::string>> message;
        control.run([&](std::optional<std::string> text) { message = text; });
        EXPECT_TRUE(loop.runUntil([&] { return message && !control.isSyncing() && !model.active; }, 120s));
        return message.value_or("(the run did not finish)");
    }

    bool upToDate() const { return model.resultLine.ends_with("Up to date (no transfers)."); }

    EventLoop loop;
    EndToEndServer server;
    Uuid account = Uuid::generate();
    TemporaryFolder drive;
    std::optional<fs::path> driveRoot;   // the drive the runs use; `drive` when none
    std::function<void()> duringListing; // once, in the next run, right after the server was listed
    std::mutex hookMutex;
    RecordingStatusModel model;
};

TEST_F(EndToEndTest, FirstSyncBothWaysThenEditsAndDeletionsOnEitherSide) {
    ServerSide remote(server.config);
    remote.put("from-server.txt", "server bytes");
    remote.put("docs/nested/deep.txt", "deep");
    writeFile(drive.path() / "from-drive.txt", "drive bytes");
    writeFile(drive.path() / "photos/trip/1.jpg", std::string(70'000, 'j'));

    EXPECT_EQ(sync(), std::nullopt);
    EXPECT_EQ(model.status, SyncRunStatus::ok);
    EXPECT_EQ(readFile(drive.path() / "docs/nested/deep.txt"), "deep");
    EXPECT_EQ(remote.get("photos/trip/1.jpg"), std::string(70'000, 'j'));
    const std::vector<std::string> all = {"docs/nested/deep.txt", "from-drive.txt", "from-server.txt",
                                          "photos/trip/1.jpg"};
    EXPECT_EQ(filesBelow(drive.path()), all);
    EXPECT_EQ(remote.files(), all);

    // The uploads are not fetched back although the server stamped them with its own time.
    sync();
    EXPECT_TRUE(upToDate()) << model.resultLine;

    writeFile(drive.path() / "from-server.txt", "edited on the drive, longer");
    remote.put("from-drive.txt", "edited on the server, longer");
    fs::remove(drive.path() / "docs/nested/deep.txt");
    remote.remove("photos/trip/1.jpg");
    // That left the folder empty on the server, as a server whose storage went away would show it:
    // nothing is deleted or changed until the user allows it, however few files it is.
    const auto asked = sync();
    ASSERT_TRUE(asked);
    EXPECT_NE(asked->find("the server listed \"photos/trip\" as empty"), std::string::npos) << *asked;
    EXPECT_EQ(readFile(drive.path() / "photos/trip/1.jpg"), std::string(70'000, 'j'));
    EXPECT_EQ(remote.get("from-server.txt"), "server bytes");
    EXPECT_EQ(sync(true), std::nullopt);
    EXPECT_EQ(remote.get("from-server.txt"), "edited on the drive, longer");
    EXPECT_EQ(readFile(drive.path() / "from-drive.txt"), "edited on the server, longer");
    EXPECT_EQ(filesBelow(drive.path()), (std::vector<std::string>{"from-drive.txt", "from-server.txt"}));
    EXPECT_EQ(remote.files(), (std::vector<std::string>{"from-drive.txt", "from-server.txt"}));
}

// A name the server listed back any other way would look deleted there, and the drive would lose it.
TEST_F(EndToEndTest, NamesWithSpacesAtTheirEndsKeepTheirFilesOnBothSides) {
    ServerSide remote(server.config);
    writeFile(drive.path() / " lead.txt", "leading space");
    writeFile(drive.path() / "folder/trail .txt", "trailing space");
    sync();
    sync();
    EXPECT_EQ(readFile(drive.path() / " lead.txt"), "leading space");
    EXPECT_EQ(readFile(drive.path() / "folder/trail .txt"), "trailing space");
    EXPECT_EQ(remote.files(), (std::vector<std::string>{" lead.txt", "folder/trail .txt"}));
    EXPECT_EQ(sync(), std::nullopt);
    EXPECT_TRUE(upToDate()) << model.resultLine;
}

TEST_F(EndToEndTest, ASyncAfterDownloadsTransfersNothing) {
    ServerSide remote(server.config);
    remote.put("a.txt", "alpha");
    remote.put("b/c.txt", "gamma");
    sync();
    EXPECT_TRUE(model.resultLine.ends_with("Downloaded 2")) << model.resultLine;
    model.calls.clear();
    sync();
    EXPECT_TRUE(upToDate()) << model.resultLine;
    EXPECT_TRUE(std::find(model.calls.begin(), model.calls.end(), "listing cleared") != model.calls.end());
}

TEST_F(EndToEndTest, AnUploadReportsWhatTheServerListsForIt) {
    const ServerSide makesTheAccountsFolder(server.config);
    const TemporaryFolder local;
    writeFile(local.path() / "sent.txt", "twelve bytes");
    const auto client = makeRemoteClient(server.config);
    client->connect(server.config.host, server.config.port, server.config.username, server.config.password);
    const auto root = normalizedRemoteRoot(server.config.rootPath);
    client->listRecursive(root); // as a run does before it uploads
    const auto reported =
        client->upload(local.path() / "sent.txt", remotePathPrefix(server.config.rootPath) + "sent.txt");

    RemoteListingEntry listed;
    for (const auto& entry : client->listRecursive(root).entries)
        if (entry.path == "sent.txt")
            listed = entry;
    EXPECT_EQ(listed.size, 12);
    EXPECT_EQ(reported.size, listed.size);
    // In the listing's unit: FTP's LIST gives the minute of the second the upload reports.
    ASSERT_TRUE(listed.mtime && reported.mtime);
    EXPECT_EQ(startOfTimeUnit(*reported.mtime, listed.timePrecisionSeconds), *listed.mtime);
}

TEST_F(EndToEndTest, AfterAnUploadAnEditOrADeletionOnTheDriveIsAnOrdinaryChange) {
    ServerSide remote(server.config);
    for (const char* name : {"edited.txt", "deleted.txt", "kept.txt"}) {
        writeFile(drive.path() / name, "first version");
        fs::last_write_time(drive.path() / name, fs::file_time_type::clock::now() - 24h);
    }
    EXPECT_EQ(sync(), std::nullopt);
    EXPECT_TRUE(model.resultLine.ends_with("Uploaded 3")) << model.resultLine;

    writeFile(drive.path() / "edited.txt", "edited on the drive after the upload");
    fs::remove(drive.path() / "deleted.txt");
    EXPECT_EQ(sync(), std::nullopt);
    EXPECT_EQ(model.resultLine.find("Downloaded"), std::string::npos) << model.resultLine;
    EXPECT_EQ(remote.get("edited.txt"), "edited on the drive after the upload");
    EXPECT_EQ(remote.files(), (std::vector<std::string>{"edited.txt", "kept.txt"}));
    EXPECT_EQ(filesBelow(drive.path()), (std::vector<std::string>{"edited.txt", "kept.txt"}));
}

TEST_F(EndToEndTest, BothSidesEditedKeepsTheLocalVersionAsACopyThatReachesTheServer) {
    ServerSide remote(server.config);
    remote.put("plan.txt", "v1");
    sync();
    remote.put("plan.txt", "server version 2");
    writeFile(drive.path() / "plan.txt", "local version 2, longer");

    EXPECT_EQ(sync(), std::nullopt);
    EXPECT_EQ(readFile(drive.path() / "plan.txt"), "server version 2");
    std::string copy;
    for (const auto& path : filesBelow(drive.path()))
        if (path.starts_with("plan (conflicted copy "))
            copy = path;
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(readFile(drive.path() / copy), "local version 2, longer");

    sync();
    EXPECT_EQ(remote.get(copy), "local version 2, longer");
}

// Another computer writes two files after the run listed the server and before its uploads: one the
// run is about to replace, one it is about to create. Neither version may be written over.
TEST_F(EndToEndTest, AnUploadNeverWritesOverWhatAnotherComputerWroteDuringTheRun) {
    ServerSide remote(server.config);
    writeFile(drive.path() / "plan.txt", "v1");
    sync();
    writeFile(drive.path() / "plan.txt", "this computer's edit");
    writeFile(drive.path() / "new.txt", "this computer's new file");
    duringListing = [&] {
        remote.put("plan.txt", "the other computer's edit, longer");
        remote.put("new.txt", "the other computer's new file, longer");
    };

    sync();
    EXPECT_EQ(remote.get("plan.txt"), "the other computer's edit, longer");
    EXPECT_EQ(remote.get("new.txt"), "the other computer's new file, longer");

    // The next run sees both sides changed: the server's versions come down, this computer's stay
    // as conflict copies on both sides.
    EXPECT_EQ(sync(), std::nullopt);
    EXPECT_EQ(sync(), std::nullopt);
    EXPECT_TRUE(upToDate()) << model.resultLine;
    EXPECT_EQ(readFile(drive.path() / "plan.txt"), "the other computer's edit, longer");
    EXPECT_EQ(readFile(drive.path() / "new.txt"), "the other computer's new file, longer");
    std::vector<std::string> copies;
    for (const auto& path : filesBelow(drive.path()))
        if (path.find(" (conflicted copy ") != std::string::npos)
            copies.push_back(readFile(drive.path() / path) + " | " + remote.get(path));
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, (std::vector<std::string>{"this computer's edit | this computer's edit",
                                                "this computer's new file | this computer's new file"}));
}

// Another computer rewrites a file this computer deleted, after the run listed the server: the new
// version survives and comes down (WebDAV's server refuses the stale deletion by its entity tag; over
// SFTP and FTP the client looks at the file right before deleting it).
TEST_F(EndToEndTest, ADeletionNeverRemovesWhatAnotherComputerWroteDuringTheRun) {
    ServerSide remote(server.config);
    writeFile(drive.path() / "shared.txt", "version 1");
    ASSERT_EQ(sync(), std::nullopt);
    // An hour old on the server: no later run looks at its content again, only at its size and time.
    fs::last_write_time(server.folderOnDisk / "shared.txt", fs::file_time_type::clock::now() - 1h);
    ASSERT_EQ(sync(), std::nullopt);
    fs::remove(drive.path() / "shared.txt");
    duringListing = [&] { remote.put("shared.txt", "version 2, longer"); };

    sync();
    EXPECT_EQ(remote.get("shared.txt"), "version 2, longer");
    EXPECT_EQ(sync(), std::nullopt);
    EXPECT_EQ(readFile(drive.path() / "shared.txt"), "version 2, longer");
    EXPECT_EQ(sync(), std::nullopt);
    EXPECT_TRUE(upToDate()) << model.resultLine;
}

TEST_F(EndToEndTest, TheSecureFolderHoldsCiphertextOnTheServerAndPlainTextOnTheDrive) {
    server.config.secureFolderEnabled = true;
    server.config.secureFolderKeyMode = SecureFolderKeyMode::autoKeychain;
    const std::string plain = "the combination is 12-34-56";
    writeFile(drive.path() / "@TarnVault/safe.txt", plain);
    EXPECT_EQ(sync(), std::nullopt);
    // Nothing in the secure folder is lost on the next run, whatever the server shows of it.
    EXPECT_EQ(sync(), std::nullopt);
    EXPECT_EQ(readFile(drive.path() / "@TarnVault/safe.txt"), plain);

    ServerSide remote(server.config);
    const auto stored = remote.get(".@TarnVault/safe.txt");
    EXPECT_EQ(stored.size(), plain.size() + SecureFolderCrypto::kOverhead);
    EXPECT_EQ(stored.find("combination"), std::string::npos);
    const auto key = SecureFolderKeyManager::getKey(account, SecureFolderKeyMode::autoKeychain);
    ASSERT_TRUE(key);
    const auto opened = SecureFolderCrypto::decrypt(
        std::span(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()), *key);
    EXPECT_EQ(std::string(opened.begin(), opened.end()), plain);

    // A file another computer put there arrives decrypted.
    const std::string other = "written elsewhere";
    const auto sealed = SecureFolderCrypto::encrypt(
        std::span(reinterpret_cast<const std::uint8_t*>(other.data()), other.size()), *key);
    remote.put(".@TarnVault/other.txt", std::string(sealed.begin(), sealed.end()));
    EXPECT_EQ(sync(), std::nullopt);
    EXPECT_EQ(readFile(drive.path() / "@TarnVault/other.txt"), other);
}

// A secure file altered on the server never opens, so the drive's newer edit could never replace it: every
// run names the file and the remedy in its message (what the tray and the command line show), the edit
// stays on the drive, and once the user deletes the server's copy the edit goes up.
TEST_F(EndToEndTest, AnAlteredSecureFileOnTheServerIsNamedWithItsRemedyAndTheDrivesEditIsKept) {
    server.config.secureFolderEnabled = true;
    server.config.secureFolderKeyMode = SecureFolderKeyMode::autoKeychain;
    writeFile(drive.path() / "@TarnVault/plan.txt", "first draft");
    ASSERT_EQ(sync(), std::nullopt);
    ServerSide remote(server.config);
    auto sealed = remote.get(".@TarnVault/plan.txt");
    sealed[sealed.size() / 2] ^= 0x5a;
    remote.put(".@TarnVault/plan.txt", sealed);
    // Secure files compare by time alone: the altered copy must not look like the one the run sent.
    fs::last_write_time(server.folderOnDisk / ".@TarnVault/plan.txt", inTheNextHour());
    writeFile(drive.path() / "@TarnVault/plan.txt", "second draft, newer");

    for (int run = 0; run < 2; ++run) {
        const auto message = sync();
        ASSERT_TRUE(message);
        EXPECT_NE(message->find("\"@TarnVault/plan.txt\" cannot be decrypted"), std::string::npos)
            << *message;
        EXPECT_NE(message->find("delete it on the server (\".@TarnVault/plan.txt\")"), std::string::npos)
            << *message;
        EXPECT_EQ(model.errorMessage, message);
        EXPECT_EQ(readFile(drive.path() / "@TarnVault/plan.txt"), "second draft, newer");
    }

    remote.remove(".@TarnVault/plan.txt");
    EXPECT_EQ(sync(), std::nullopt);
    const auto key = SecureFolderKeyManager::getKey(account, SecureFolderKeyMode::autoKeychain);
    ASSERT_TRUE(key);
    EXPECT_EQ(openedWith(remote.get(".@TarnVault/plan.txt"), *key), "second draft, newer");
}

// After a key change the server's copies open with the new key only, the journal is untouched, and the
// next run under the new key leaves the drive's files as they were.
TEST_F(EndToEndTest, ReencryptionSealsTheServerCopiesUnderTheNewKeyOnly) {
    server.config.secureFolderEnabled = true;
    server.config.secureFolderKeyMode = SecureFolderKeyMode::autoKeychain;
    server.config.connectionTestCompleted = true;
    writeFile(drive.path() / "@TarnVault/one.txt", "first");
    writeFile(drive.path() / "@TarnVault/sub/two.txt", "second");
    ASSERT_EQ(sync(), std::nullopt);
    const auto oldKey = SecureFolderKeyManager::getKey(account, SecureFolderKeyMode::autoKeychain);
    ASSERT_TRUE(oldKey);
    const auto journalFile = *SyncEngine::journalFileURL(account);
    const auto journalBefore = readFile(journalFile);

    const auto newKey = SecureFolderCrypto::deriveKey("a new password", account);
    std::optional<std::pair<bool, std::optional<std::string>>> outcome;
    {
        SecureFolderReencryption reencryption(
            {[this] { return std::optional(drive.path()); }, makeRemoteClient, {}});
        reencryption.reencryptSecureFolder(account, server.config, newKey, true,
                                           [&](bool success, std::optional<std::string> message) {
                                               outcome.emplace(success, std::move(message));
                                           });
        ASSERT_TRUE(loop.runUntil([&] { return outcome.has_value(); }, 120s));
    }
    EXPECT_EQ(*outcome, std::pair(true, std::optional<std::string>()));
    ServerSide remote(server.config);
    for (const auto& [path, plain] :
         {std::pair{".@TarnVault/one.txt", "first"}, {".@TarnVault/sub/two.txt", "second"}}) {
        const auto stored = remote.get(path);
        EXPECT_EQ(openedWith(stored, newKey), plain);
        EXPECT_THROW(openedWith(stored, *oldKey), Error) << path;
    }
    EXPECT_EQ(readFile(journalFile), journalBefore);

    // The key in force from now on is the new one.
    ASSERT_TRUE(SecureFolderKeyManager::saveDerivedKey(account, newKey));
    server.config.secureFolderKeyMode = SecureFolderKeyMode::customPassword;
    EXPECT_EQ(sync(), std::nullopt);
    std::cerr << "first run after re-encryption: " << model.resultLine << "\n";
    EXPECT_EQ(readFile(drive.path() / "@TarnVault/one.txt"), "first");
    EXPECT_EQ(readFile(drive.path() / "@TarnVault/sub/two.txt"), "second");
    sync();
    EXPECT_TRUE(upToDate()) << model.resultLine;
}

TEST_F(EndToEndTest, SameSizeRewritesWithinTheSecondOfASyncReachTheOtherSide) {
    // FTP's LIST shows a file in the future with its date alone: its second comes from MDTM.
    ServerSide remote(server.config);
    remote.put("from-server.txt", "server v1");
    writeFile(drive.path() / "from-drive.txt", "drive v1");
    fs::last_write_time(server.folderOnDisk / "from-server.txt", inTheNextHour());
    fs::last_write_time(drive.path() / "from-drive.txt", inTheNextHour());
    ASSERT_EQ(sync(), std::nullopt);
    ASSERT_EQ(readFile(drive.path() / "from-server.txt"), "server v1");
    ASSERT_EQ(remote.get("from-drive.txt"), "drive v1");

    rewriteKeepingTime(server.folderOnDisk / "from-server.txt", "server v2");
    rewriteKeepingTime(drive.path() / "from-drive.txt", "drive v2");
    ASSERT_EQ(sync(), std::nullopt);
    EXPECT_EQ(readFile(drive.path() / "from-server.txt"), "server v2");
    EXPECT_EQ(remote.get("from-drive.txt"), "drive v2");
    EXPECT_EQ(filesBelow(drive.path()), (std::vector<std::string>{"from-drive.txt", "from-server.txt"}));
    EXPECT_EQ(sync(), std::nullopt);
    EXPECT_TRUE(upToDate()) << model.resultLine;
}

// A key change must leave no server file under a key nobody keeps, and no run of the account may slip
// in while it works.
TEST_F(EndToEndTest, ReencryptionRefusesForSecureFilesOnlyOnTheServerAndWaitsForTheAccountsRun) {
    server.config.secureFolderEnabled = true;
    server.config.secureFolderKeyMode = SecureFolderKeyMode::autoKeychain;
    writeFile(drive.path() / "@TarnVault/one.txt", "first");
    ASSERT_EQ(sync(), std::nullopt);
    const auto oldKey = SecureFolderKeyManager::getKey(account, SecureFolderKeyMode::autoKeychain);
    ASSERT_TRUE(oldKey);
    ServerSide remote(server.config);
    remote.put(".@TarnVault/from-elsewhere.txt", sealedWith("another computer's", *oldKey));
    const auto sealedBefore = remote.get(".@TarnVault/one.txt");

    const auto newKey = SecureFolderCrypto::deriveKey("a new password", account);
    SecureFolderReencryption reencryption(
        {[this] { return std::optional(drive.path()); }, makeRemoteClient, {}});
    std::optional<std::pair<bool, std::optional<std::string>>> outcome;
    const auto start = [&] {
        outcome.reset();
        reencryption.reencryptSecureFolder(account, server.config, newKey, true,
                                           [&](bool success, std::optional<std::string> message) {
                                               outcome.emplace(success, std::move(message));
                                           });
    };
    start();
    ASSERT_TRUE(loop.runUntil([&] { return outcome.has_value(); }, 120s));
    EXPECT_FALSE(outcome->first);
    ASSERT_TRUE(outcome->second);
    EXPECT_NE(outcome->second->find("\"@TarnVault/from-elsewhere.txt\""), std::string::npos)
        << *outcome->second;
    EXPECT_EQ(remote.get(".@TarnVault/one.txt"), sealedBefore) << "nothing was re-encrypted";

    // Synced to the drive, the file is re-encrypted with the rest; until the account's run (here held by
    // the test as another process would) ends, the change waits.
    ASSERT_EQ(sync(), std::nullopt);
    auto held = std::make_unique<InterProcessLock>(*SyncEngine::accountLockFile(account));
    ASSERT_TRUE(held->locked());
    start();
    EXPECT_FALSE(loop.runUntil([&] { return outcome.has_value(); }, 1500ms)) << "it did not wait for the run";
    held.reset();
    ASSERT_TRUE(loop.runUntil([&] { return outcome.has_value(); }, 120s));
    EXPECT_EQ(*outcome, std::pair(true, std::optional<std::string>()));
    EXPECT_EQ(openedWith(remote.get(".@TarnVault/one.txt"), newKey), "first");
    EXPECT_EQ(openedWith(remote.get(".@TarnVault/from-elsewhere.txt"), newKey), "another computer's");
}

TEST_F(EndToEndTest, AFailedLoginOrListingLeavesTheJournalAndTheDriveUntouched) {
    ServerSide remote(server.config);
    remote.put("kept.txt", "kept");
    sync();
    const auto journalFile = *SyncEngine::journalFileURL(account);
    const auto journalBefore = readFile(journalFile);

    remote.remove("kept.txt");
    server.config.password = "not the password";
    const auto message = sync();
    ASSERT_TRUE(message);
    EXPECT_EQ(model.status, SyncRunStatus::warning);
    EXPECT_NE(model.resultLine.find(" \u00B7 Sync failed: "), std::string::npos) << model.resultLine;
    EXPECT_EQ(readFile(journalFile), journalBefore);
    EXPECT_EQ(readFile(drive.path() / "kept.txt"), "kept");
}

// The engine on a drive the volume manager mounted, image or folder, as the application runs it.
class MountedDriveEndToEndTest : public EndToEndTest {
protected:
    void mount(drive::DriveMode mode) {
        layout = drive::DriveLayout{dataFolder(), home() / "Tarnwick", mode};
        manager = std::make_unique<SyncVolumeManager>(
            SyncVolumeManager::Environment{[this] { return std::optional(account); },
                                           [this] { return layout; }, SyncEngine::clearCacheForAccount});
        std::optional<DriveMountResult> result;
        manager->mount([&](const DriveMountResult& outcome) { result = outcome; });
        ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }, 120s));
        ASSERT_TRUE(result->folder) << result->failureMessage;
        driveRoot = result->folder;
    }

    void unmount() {
        bool done = false;
        manager->unmount([&] { done = true; });
        EXPECT_TRUE(loop.runUntil([&] { return done; }, 120s));
    }

    void TearDown() override {
        if (manager)
            unmount();
        EndToEndTest::TearDown();
    }

    // Synced files on both sides, the history in the journal.
    void syncTwoFiles() {
        ServerSide remote(server.config);
        remote.put("a.txt", "alpha");
        remote.put("docs/b.txt", "beta");
        ASSERT_EQ(sync(), std::nullopt);
        ASSERT_EQ(filesBelow(*driveRoot), both);
    }

    // An unmount asked for while a run lists waits for the run, which ends as usual with nothing lost.
    void unmountWaitsForTheRun() {
        syncTwoFiles();
        bool unmounted = false;
        duringListing = [&] { manager->unmount([&] { unmounted = true; }); };
        EXPECT_EQ(sync(), std::nullopt);
        EXPECT_EQ(model.status, SyncRunStatus::ok);
        ASSERT_TRUE(loop.runUntil([&] { return unmounted; }, 120s));
        EXPECT_EQ(ServerSide(server.config).files(), both);
    }

    // The drive taken away under a run by something that does not wait for it: the run stops before it
    // deletes anything, on either side, and keeps its history.
    void driveTakenAwayEndsTheRun(const std::function<void()>& takeAway) {
        syncTwoFiles();
        const auto journalBefore = readFile(*SyncEngine::journalFileURL(account));
        duringListing = takeAway;
        const auto message = sync();
        ASSERT_TRUE(message);
        EXPECT_NE(message->find("during the sync"), std::string::npos) << *message;
        EXPECT_EQ(model.status, SyncRunStatus::warning);
        EXPECT_EQ(ServerSide(server.config).files(), both);
        EXPECT_EQ(readFile(*SyncEngine::journalFileURL(account)), journalBefore);
    }

    // A file written in place each time it is sent may reach the server as a mix of versions: the
    // server keeps its version until a run sends the file whole, and the drive keeps its own.
    void aFileWrittenWhileSentIsNeverPutInPlace() {
        ServerSide remote(server.config);
        remote.put("report.bin", "the server's version");
        ASSERT_EQ(sync(), std::nullopt);
        const auto local = *driveRoot / "report.bin";
        writeFile(local, std::string(16 * 1024 * 1024, 'o'));
        {
            const WriterDuringReads writer(local, 3);
            sync();
            EXPECT_EQ(writer.writes(), 3);
        }
        EXPECT_EQ(remote.get("report.bin"), "the server's version");
        EXPECT_EQ(sync(), std::nullopt);
        EXPECT_EQ(remote.get("report.bin"), readFile(local));
        EXPECT_EQ(sync(), std::nullopt);
        EXPECT_TRUE(upToDate()) << model.resultLine;
        EXPECT_EQ(filesBelow(*driveRoot), std::vector<std::string>{"report.bin"});
    }

    // The account in use changes while a run of the first account lists, and a sync is asked for. The
    // re-run after it takes the new account while the first account's drive is still mounted: it ends
    // without touching either side.
    void aSwitchDuringARunMixesNoFiles() {
        syncTwoFiles();
        const auto other = EndToEndServer::forThisProtocol();
        ServerSide otherRemote(other.config);
        otherRemote.put("other.txt", "the other account's file");
        const auto firstServer = server;
        model.calls.clear();
        SyncRunControl control(environment());
        duringListing = [&] {
            server = other;
            account = Uuid::generate();
            control.triggerSync();
        };
        const auto resultLines = [&] {
            return std::count(model.calls.begin(), model.calls.end(), "result line");
        };
        control.run([](std::optional<std::string>) {});
        ASSERT_TRUE(
            loop.runUntil([&] { return resultLines() == 2 && !control.isSyncing() && !model.active; }, 120s));
        ASSERT_TRUE(model.errorMessage);
        EXPECT_NE(model.errorMessage->find("belongs to another account"), std::string::npos)
            << *model.errorMessage;
        EXPECT_EQ(otherRemote.files(), std::vector<std::string>{"other.txt"});
        EXPECT_EQ(ServerSide(firstServer.config).files(), both);
        EXPECT_EQ(filesBelow(*driveRoot), both);
    }

    const std::vector<std::string> both = {"a.txt", "docs/b.txt"};
    drive::DriveLayout layout;
    std::unique_ptr<SyncVolumeManager> manager;
};

TEST_F(MountedDriveEndToEndTest, UnmountWhileARunListsWaitsForItOnAnImageDrive) {
    mount(drive::DriveMode::image);
    unmountWaitsForTheRun();
}

TEST_F(MountedDriveEndToEndTest, UnmountWhileARunListsWaitsForItOnAFolderDrive) {
    mount(drive::DriveMode::folder);
    unmountWaitsForTheRun();
}

TEST_F(MountedDriveEndToEndTest, AnImageDetachedWhileARunListsEndsTheRunAndDeletesNothing) {
    mount(drive::DriveMode::image);
    driveTakenAwayEndsTheRun([this] {
        // As the desktop's eject or a logout does it, without asking Tarnwick.
        ASSERT_TRUE(drive::runTool("fusermount3", {"-u", "-z", driveRoot->string()}, 60s).succeeded());
    });
    // Mounted again, the drive has all its files and the next run finds nothing to do.
    unmount();
    mount(drive::DriveMode::image);
    EXPECT_EQ(filesBelow(*driveRoot), both);
    EXPECT_EQ(sync(), std::nullopt);
    EXPECT_TRUE(upToDate()) << model.resultLine;
}

TEST_F(MountedDriveEndToEndTest, AFolderDriveReplacedWhileARunListsEndsTheRunAndDeletesNothing) {
    mount(drive::DriveMode::folder);
    driveTakenAwayEndsTheRun([this] {
        fs::rename(*driveRoot, driveRoot->string() + ".moved");
        fs::create_directory(*driveRoot);
    });
}

TEST_F(MountedDriveEndToEndTest, AFileWrittenWhileSentIsNeverPutInPlaceOnAnImageDrive) {
    mount(drive::DriveMode::image);
    aFileWrittenWhileSentIsNeverPutInPlace();
}

TEST_F(MountedDriveEndToEndTest, AFileWrittenWhileSentIsNeverPutInPlaceOnAFolderDrive) {
    mount(drive::DriveMode::folder);
    aFileWrittenWhileSentIsNeverPutInPlace();
}

TEST_F(MountedDriveEndToEndTest, ARunThatMeetsAnotherAccountsImageDriveTouchesNeitherSide) {
    mount(drive::DriveMode::image);
    aSwitchDuringARunMixesNoFiles();
}

TEST_F(MountedDriveEndToEndTest, ARunThatMeetsAnotherAccountsFolderDriveTouchesNeitherSide) {
    mount(drive::DriveMode::folder);
    aSwitchDuringARunMixesNoFiles();
}

TEST_F(MountedDriveEndToEndTest, AnotherDrivesHistoryIsNeverApplied) {
    // The account's image comes back after the folder drive took over (FUSE was unavailable for a while):
    // the journal is the folder drive's, so the image's missing and older files are no deletions.
    mount(drive::DriveMode::image);
    syncTwoFiles();
    unmount();
    mount(drive::DriveMode::folder);
    ServerSide remote(server.config);
    ASSERT_EQ(sync(), std::nullopt);
    remote.put("c.txt", "new on the server");
    ASSERT_EQ(sync(), std::nullopt);
    fs::remove(*driveRoot / "a.txt"); // deleted by the user on the folder drive: gone everywhere
    ASSERT_EQ(sync(), std::nullopt);
    ASSERT_EQ(remote.files(), (std::vector<std::string>{"c.txt", "docs/b.txt"}));
    unmount();

    mount(drive::DriveMode::image); // still holds a.txt and docs/b.txt, not c.txt
    EXPECT_EQ(sync(), std::nullopt);
    EXPECT_EQ(remote.files(), (std::vector<std::string>{"a.txt", "c.txt", "docs/b.txt"}));
    EXPECT_EQ(filesBelow(*driveRoot), (std::vector<std::string>{"a.txt", "c.txt", "docs/b.txt"}));
}

// tarnwick-cli as a newcomer uses it: configure, test, sync, edit both sides, sync again.
class CliEndToEndTest : public EndToEndTest {
public:
    ChildProcessResult cli(std::vector<std::string> arguments, const std::string& input = {},
                           const std::atomic<bool>* cancel = nullptr) {
        ChildProcessRequest request;
        arguments.insert(arguments.begin(), TARNWICK_CLI_PATH);
        request.arguments = std::move(arguments);
        request.standardInput = input;
        request.timeLimit = 180s;
        request.cancel = cancel;
        return runChildProcess(request);
    }

    void configureAccount(const std::string& driveMode) {
        const auto& config = server.config;
        ASSERT_EQ(cli({"defaults", "set", "Tarnwick.driveMode", driveMode}).exitStatus, 0);
        std::vector<std::string> settings = {
            "accounts",     "set",           "--protocol",       std::string(rawValue(config.protocolType)),
            "--host",       config.host,     "--port",           std::to_string(config.port),
            "--user",       config.username, "--password-stdin", "--root",
            config.rootPath};
        const auto set = cli(settings, config.password + "\n");
        ASSERT_EQ(set.exitStatus, 0) << set.standardError;
        const auto test = cli({"test"});
        ASSERT_EQ(test.exitStatus, 0) << test.standardOutput << test.standardError;
    }

    ChildProcessResult syncThroughCli(std::vector<std::string> options = {}) {
        options.insert(options.begin(), "sync");
        return cli(options);
    }

    fs::path mountPoint() const { return home() / "Tarnwick"; }

    bool mountedAsImage() const {
        std::ifstream mounts("/proc/self/mountinfo");
        std::string line;
        while (std::getline(mounts, line))
            if (line.find(" " + mountPoint().string() + " ") != std::string::npos &&
                line.find("fuse.ext4") != std::string::npos)
                return true;
        return false;
    }

    void TearDown() override {
        cli({"unmount"});
        EndToEndTest::TearDown();
    }
};

TEST_F(CliEndToEndTest, ANewcomerSyncsBothWaysOnAnImageDrive) {
    configureAccount("image");
    ServerSide remote(server.config);
    remote.put("welcome.txt", "hello from the server");

    auto first = syncThroughCli();
    ASSERT_EQ(first.exitStatus, 0) << first.standardOutput << first.standardError;
    EXPECT_NE(first.standardOutput.find("Downloaded 1"), std::string::npos) << first.standardOutput;
    ASSERT_TRUE(mountedAsImage()) << "the drive should be an ext4 image mounted with fuse2fs";
    EXPECT_EQ(readFile(mountPoint() / "welcome.txt"), "hello from the server");

    writeFile(mountPoint() / "notes/today.txt", "written on the drive");
    remote.put("welcome.txt", "hello again, edited on the server");
    const auto second = syncThroughCli();
    ASSERT_EQ(second.exitStatus, 0) << second.standardOutput << second.standardError;
    EXPECT_EQ(remote.get("notes/today.txt"), "written on the drive");
    EXPECT_EQ(readFile(mountPoint() / "welcome.txt"), "hello again, edited on the server");
}

TEST_F(CliEndToEndTest, ASecondProcessWaitsForTheRunOfTheSameAccount) {
    configureAccount("folder");
    ASSERT_EQ(syncThroughCli().exitStatus, 0);
    fs::path lockFile;
    for (const auto& item : fs::directory_iterator(dataFolder()))
        if (item.path().filename().string().starts_with("account_"))
            lockFile = item.path();
    ASSERT_FALSE(lockFile.empty()) << "the run keeps its lock file in the data folder";

    // This test holds the account as a run of another process would.
    auto held = std::make_unique<InterProcessLock>(lockFile);
    ASSERT_TRUE(held->locked());
    writeFile(mountPoint() / "later.txt", "sent once the other run is over");
    std::optional<ChildProcessResult> waiting;
    std::thread second([&] { waiting = syncThroughCli(); });
    std::this_thread::sleep_for(1500ms);
    ServerSide remote(server.config);
    EXPECT_EQ(remote.files(), std::vector<std::string>{}) << "the second process synced beside the first";
    held.reset();
    second.join();
    ASSERT_EQ(waiting->exitStatus, 0) << waiting->standardError;
    EXPECT_EQ(remote.files(), std::vector<std::string>{"later.txt"});
}

TEST_F(CliEndToEndTest, TwoProcessesSyncingAtTheSameMomentTransferEachFileOnce) {
    configureAccount("image");
    ServerSide remote(server.config);
    std::vector<std::string> names;
    for (int index = 0; index < 40; ++index) {
        names.push_back("file" + std::to_string(100 + index) + ".txt");
        remote.put(names.back(), "content " + std::to_string(index));
    }
    std::optional<ChildProcessResult> first, second;
    std::thread one([&] { first = syncThroughCli(); });
    std::thread two([&] { second = syncThroughCli(); });
    one.join();
    two.join();
    ASSERT_EQ(first->exitStatus, 0) << first->standardOutput << first->standardError;
    ASSERT_EQ(second->exitStatus, 0) << second->standardOutput << second->standardError;
    const auto output = first->standardOutput + second->standardOutput;
    EXPECT_NE(output.find("Downloaded 40"), std::string::npos) << output;
    EXPECT_NE(output.find("Up to date (no transfers)."), std::string::npos) << output;
    ASSERT_TRUE(mountedAsImage());
    EXPECT_EQ(filesBelow(mountPoint()), names);
}

// The history belongs to the connection: a rename or a switch to another account and back carries no deletion
// back and turns no edit into a conflict.
TEST_F(CliEndToEndTest, RenamingOrSwitchingAccountsKeepsTheSyncHistory) {
    configureAccount("folder");
    ServerSide remote(server.config);
    for (const char* name : {"deleted-on-drive.txt", "deleted-on-server.txt", "edited.txt"})
        remote.put(name, "first version");
    ASSERT_EQ(syncThroughCli().exitStatus, 0);
    fs::remove(mountPoint() / "deleted-on-drive.txt");
    remote.remove("deleted-on-server.txt");
    writeFile(mountPoint() / "edited.txt", "edited on the drive");

    const auto renamed = cli({"accounts", "set", "--name", "Renamed"});
    ASSERT_EQ(renamed.exitStatus, 0) << renamed.standardError;
    ASSERT_EQ(cli({"accounts", "add", "--name", "Other"}).exitStatus, 0);
    ASSERT_EQ(cli({"accounts", "use", "Other"}).exitStatus, 0);
    ASSERT_EQ(cli({"accounts", "use", "Renamed"}).exitStatus, 0);
    const auto run = syncThroughCli();
    ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
    EXPECT_EQ(remote.files(), std::vector<std::string>{"edited.txt"});
    EXPECT_EQ(filesBelow(mountPoint()), std::vector<std::string>{"edited.txt"});
    EXPECT_EQ(remote.get("edited.txt"), "edited on the drive");
}

// Uploads, then an edit and a deletion on the drive, a conflict and a deletion on the server, all
// through the command line on the given drive. Returns the trash folder the server's deletion went to.
void uploadEditDeleteAndConflict(CliEndToEndTest& test, ServerSide& remote, const fs::path& drive,
                                 const fs::path& trash) {
    for (const char* name : {"edited.txt", "deleted.txt", "conflict.txt", "gone-on-server.txt"}) {
        writeFile(drive / name, "first version");
        fs::last_write_time(drive / name, fs::file_time_type::clock::now() - 24h);
    }
    auto run = test.syncThroughCli();
    ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
    EXPECT_NE(run.standardOutput.find("Uploaded 4"), std::string::npos) << run.standardOutput;
    run = test.syncThroughCli();
    EXPECT_NE(run.standardOutput.find("Up to date (no transfers)."), std::string::npos) << run.standardOutput;

    writeFile(drive / "edited.txt", "edited on the drive");
    fs::remove(drive / "deleted.txt");
    writeFile(drive / "conflict.txt", "the drive's edit, longer");
    remote.put("conflict.txt", "the server's edit");
    remote.remove("gone-on-server.txt");
    run = test.syncThroughCli();
    ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
    EXPECT_EQ(remote.get("edited.txt"), "edited on the drive");
    EXPECT_EQ(readFile(drive / "conflict.txt"), "the server's edit");
    EXPECT_EQ(readFile(trash / "files/gone-on-server.txt"), "first version");
    std::string copy;
    for (const auto& path : filesBelow(drive))
        if (path.starts_with("conflict (conflicted copy "))
            copy = path;
    ASSERT_FALSE(copy.empty()) << "no conflict copy on the drive";
    EXPECT_EQ(readFile(drive / copy), "the drive's edit, longer");

    run = test.syncThroughCli();
    ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
    std::vector<std::string> expected = {"conflict.txt", copy, "edited.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesBelow(drive), expected);
    EXPECT_EQ(remote.files(), expected);
}

TEST_F(CliEndToEndTest, UploadsEditsDeletionsAndAConflictOnAnImageDrive) {
    configureAccount("image");
    ServerSide remote(server.config);
    ASSERT_EQ(cli({"mount"}).exitStatus, 0);
    ASSERT_TRUE(mountedAsImage());
    uploadEditDeleteAndConflict(*this, remote, mountPoint(),
                                mountPoint() / (".Trash-" + std::to_string(::getuid())));
}

TEST_F(CliEndToEndTest, UploadsEditsDeletionsAndAConflictOnAFolderDrive) {
    configureAccount("folder");
    ServerSide remote(server.config);
    ASSERT_EQ(cli({"mount"}).exitStatus, 0);
    uploadEditDeleteAndConflict(*this, remote, mountPoint(), home() / "data/Trash");
}

// A same-size rewrite within the second of a sync, and folders: one the user made, one the server's
// deletion emptied; through the command line on the given drive.
void rewriteWithinTheSecondAndMakeAFolder(CliEndToEndTest& test, ServerSide& remote, const fs::path& drive) {
    writeFile(drive / "racy.txt", "drive v1");
    fs::last_write_time(drive / "racy.txt", inTheNextHour());
    writeFile(drive / "emptied/b.txt", "deleted on the server later");
    auto run = test.syncThroughCli();
    ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;

    rewriteKeepingTime(drive / "racy.txt", "drive v2");
    fs::create_directories(drive / "New Folder");
    remote.remove("emptied/b.txt");
    // The server's listing of "emptied" is empty now: that deletion waits for the user's word.
    run = test.syncThroughCli();
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_TRUE(fs::exists(drive / "emptied/b.txt"));
    run = test.syncThroughCli({"--allow-deletions"});
    ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
    EXPECT_EQ(remote.get("racy.txt"), "drive v2");
    EXPECT_TRUE(fs::is_directory(drive / "New Folder"));
    EXPECT_FALSE(fs::exists(drive / "emptied"));
}

TEST_F(CliEndToEndTest, ARewriteWithinTheSecondGoesUpAndAUsersFolderStaysOnAnImageDrive) {
    configureAccount("image");
    ServerSide remote(server.config);
    ASSERT_EQ(cli({"mount"}).exitStatus, 0);
    ASSERT_TRUE(mountedAsImage());
    rewriteWithinTheSecondAndMakeAFolder(*this, remote, mountPoint());
}

TEST_F(CliEndToEndTest, ARewriteWithinTheSecondGoesUpAndAUsersFolderStaysOnAFolderDrive) {
    configureAccount("folder");
    ServerSide remote(server.config);
    ASSERT_EQ(cli({"mount"}).exitStatus, 0);
    rewriteWithinTheSecondAndMakeAFolder(*this, remote, mountPoint());
}

// The start of the current minute, once it is 6 to 20 seconds old (waiting for the next one if need
// be): a run started now begins in that minute, and its sixth second is past.
std::chrono::sys_seconds aMinuteWithRoomLeft() {
    const auto now = std::chrono::system_clock::now();
    const auto intoMinute = now - std::chrono::floor<std::chrono::minutes>(now);
    if (intoMinute < 6s)
        std::this_thread::sleep_for(6s - intoMinute);
    else if (intoMinute > 20s)
        std::this_thread::sleep_for(66s - intoMinute);
    return std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
}

void writeAt(const fs::path& file, const std::string& content, std::chrono::sys_seconds time) {
    writeFile(file, content);
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(time));
}

// Another computer's same-size edits within the minute of the last sync, where the listing shows
// minutes only (FTP's LIST): the drive gets them, and where the drive's file was edited meanwhile
// too, both versions are kept (the server's is never written over).
void serverEditsWithinTheMinuteOfASync(CliEndToEndTest& test, ServerSide& remote,
                                       const fs::path& serverFolder, const fs::path& drive) {
    const auto minute = aMinuteWithRoomLeft();
    writeAt(serverFolder / "quiet.txt", "server v1", minute + 4s);
    writeAt(serverFolder / "both.txt", "server v1", minute + 4s);
    auto run = test.syncThroughCli();
    ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
    ASSERT_EQ(readFile(drive / "both.txt"), "server v1");

    writeAt(serverFolder / "quiet.txt", "server v2", minute + 5s);
    writeAt(serverFolder / "both.txt", "server v2", minute + 5s);
    writeFile(drive / "both.txt", "the drive's edit");
    run = test.syncThroughCli();
    ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
    EXPECT_EQ(readFile(drive / "quiet.txt"), "server v2");
    EXPECT_EQ(readFile(drive / "both.txt"), "server v2");
    EXPECT_EQ(remote.get("both.txt"), "server v2");
    const auto files = filesBelow(drive);
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& path) {
        return readFile(drive / path) == "the drive's edit";
    })) << "the drive's edit is kept as a conflicted copy";
}

TEST_F(CliEndToEndTest, ASameSizeServerEditWithinTheMinuteOfASyncReachesAnImageDrive) {
    configureAccount("image");
    ServerSide remote(server.config);
    ASSERT_EQ(cli({"mount"}).exitStatus, 0);
    ASSERT_TRUE(mountedAsImage());
    serverEditsWithinTheMinuteOfASync(*this, remote, server.folderOnDisk, mountPoint());
}

TEST_F(CliEndToEndTest, ASameSizeServerEditWithinTheMinuteOfASyncReachesAFolderDrive) {
    configureAccount("folder");
    ServerSide remote(server.config);
    ASSERT_EQ(cli({"mount"}).exitStatus, 0);
    serverEditsWithinTheMinuteOfASync(*this, remote, server.folderOnDisk, mountPoint());
}

TEST_F(CliEndToEndTest, AServerNameTheProtocolCannotCarryIsReportedAsAFileThatCannotSync) {
    if (server.config.protocolType != SyncProtocol::ftps)
        GTEST_SKIP() << "SFTP and WebDAV carry a line break in a name";
    configureAccount("folder");
    writeFile(server.folderOnDisk / "two\nlines.txt", "x");
    writeFile(server.folderOnDisk / "plain.txt", "y");
    const auto run = syncThroughCli();
    EXPECT_EQ(run.exitStatus, 1) << run.standardOutput << run.standardError;
    EXPECT_NE(run.standardOutput.find("two\\nlines.txt: The name holds a line break"), std::string::npos)
        << run.standardOutput;
    EXPECT_NE(run.standardOutput.find("1 failed"), std::string::npos) << run.standardOutput;
    EXPECT_EQ(readFile(mountPoint() / "plain.txt"), "y");
}

TEST_F(CliEndToEndTest, AShortListingDeletesNothingUntilTheUserAllowsIt) {
    configureAccount("folder");
    ServerSide remote(server.config);
    for (int index = 0; index < 12; ++index)
        remote.put("f" + std::to_string(index) + ".txt", "synced");
    ASSERT_EQ(syncThroughCli().exitStatus, 0);
    for (int index = 0; index < 12; ++index)
        remote.remove("f" + std::to_string(index) + ".txt");

    const auto stopped = syncThroughCli();
    EXPECT_EQ(stopped.exitStatus, 1);
    EXPECT_NE(stopped.standardError.find("would delete 12 file(s) on the drive"), std::string::npos)
        << stopped.standardOutput << stopped.standardError;
    EXPECT_EQ(filesBelow(mountPoint()).size(), 12u);

    const auto allowed = cli({"sync", "--allow-deletions"});
    EXPECT_EQ(allowed.exitStatus, 0) << allowed.standardOutput << allowed.standardError;
    EXPECT_TRUE(filesBelow(mountPoint()).empty());
    EXPECT_EQ(filesBelow(home() / "data/Trash/files").size(), 12u);
}

TEST_F(CliEndToEndTest, AKilledDownloadLeavesTheOldFileAndNoPartialFileInSight) {
    configureAccount("folder");
    ServerSide remote(server.config);
    remote.put("big.bin", "the old version");
    ASSERT_EQ(syncThroughCli().exitStatus, 0);
    ASSERT_EQ(readFile(mountPoint() / "big.bin"), "the old version");

    remote.put("big.bin", std::string(96 << 20, 'n'));
    std::atomic<bool> kill = false;
    std::thread killer([&] {
        // Kills the process as soon as the download's hidden file has some bytes in it.
        for (int attempt = 0; attempt < 60'000 && !kill; ++attempt) {
            std::error_code ignored;
            for (const auto& item : fs::directory_iterator(mountPoint(), ignored))
                if (item.path().filename().string().starts_with(".tarnwick-download-") &&
                    item.file_size(ignored) > 0)
                    kill = true;
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto interrupted = cli({"sync"}, {}, &kill);
    killer.join();
    ASSERT_TRUE(interrupted.cancelled) << "the download finished before it could be interrupted";

    EXPECT_EQ(readFile(mountPoint() / "big.bin"), "the old version");
    EXPECT_EQ(filesBelow(mountPoint()), std::vector<std::string>{"big.bin"});

    std::vector<fs::path> leftovers;
    for (const auto& item : fs::directory_iterator(mountPoint()))
        if (item.path().filename().string().starts_with(".tarnwick-download-"))
            leftovers.push_back(item.path());
    EXPECT_FALSE(leftovers.empty()) << "the killed download left its hidden file";

    const auto resumed = syncThroughCli();
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.standardError;
    EXPECT_EQ(fs::file_size(mountPoint() / "big.bin"), 96u << 20);
    for (const auto& leftover : leftovers)
        EXPECT_FALSE(fs::exists(leftover)) << "the next run removes what killed downloads left";
}

// What killed uploads left on the server: a run removes this drive's own temporaries at once and
// another computer's only once they are an hour old, since that one may still be writing its own.
TEST_F(CliEndToEndTest, ARunRemovesTheTemporariesKilledUploadsLeftAndKeepsAnotherComputersLiveOne) {
    configureAccount("folder");
    ASSERT_EQ(syncThroughCli().exitStatus, 0);
    std::string identity;
    std::ifstream marker(mountPoint() / SyncEngine::kDriveMarkerName);
    ASSERT_TRUE(std::getline(marker, identity));
    const auto own = driveStamp(identity);
    ASSERT_FALSE(own.empty());
    const std::string id = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
    const auto ownLeftover = server.folderOnDisk / (".trwk-" + own + "-" + id + ".part");
    const auto oldForeign = server.folderOnDisk / "docs" / (".tarnwick-upload-FEDCBA987654-" + id + ".part");
    const auto liveForeign = server.folderOnDisk / "docs" / (".trwk-FEDCBA987654-" + id + ".part");
    const auto lookAlike = server.folderOnDisk / ".trwk-my-notes.part";
    struct stat folder {};
    ASSERT_EQ(::stat(server.folderOnDisk.c_str(), &folder), 0);
    for (const auto& path : {ownLeftover, oldForeign, liveForeign, lookAlike}) {
        writeFile(path, "cut off");
        ASSERT_EQ(::chown(path.parent_path().c_str(), folder.st_uid, folder.st_gid), 0);
        ASSERT_EQ(::chown(path.c_str(), folder.st_uid, folder.st_gid), 0);
    }
    const auto twoHoursAgo = fs::file_time_type::clock::now() - 2h;
    fs::last_write_time(oldForeign, twoHoursAgo);
    fs::last_write_time(lookAlike, twoHoursAgo);

    const auto run = syncThroughCli();
    ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
    EXPECT_FALSE(fs::exists(ownLeftover));
    EXPECT_FALSE(fs::exists(oldForeign));
    EXPECT_TRUE(fs::exists(liveForeign));
    EXPECT_TRUE(fs::exists(lookAlike));
    EXPECT_FALSE(fs::exists(mountPoint() / "docs" / liveForeign.filename()))
        << "temporaries are never synced";
}

// tarnwick-cli daemon stopped by SIGTERM (as systemd stops it, and as the tray's Quit stops the same
// application) while a large file is on its way: the transfer is cut short, so the daemon ends within
// seconds instead of after the whole file, nothing appears under the file's name, the run reports a
// stop rather than a failure, and the next sync completes the transfer from the history it kept.
class StoppedTransferEndToEndTest : public CliEndToEndTest {
protected:
    static constexpr std::uintmax_t kLargeFileSize = 768u << 20;

    void SetUp() override {
        CliEndToEndTest::SetUp();
        // The daemon's instance socket, apart from every other test's.
        fs::create_directories(home() / "run");
        fs::permissions(home() / "run", fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (home() / "run").c_str(), 1);
        ASSERT_EQ(cli({"defaults", "set", "Tarnwick.debugLogging", "true"}).exitStatus, 0);
    }

    void TearDown() override {
        if (daemon_ > 0) {
            ::kill(daemon_, SIGKILL);
            ::waitpid(daemon_, nullptr, 0);
        }
        std::error_code ignored; // the large files must not pile up on the test server
        fs::remove(server.folderOnDisk / "big.bin", ignored);
        if (HasFailure())
            std::cerr << "----- daemon output\n"
                      << readFile(home() / "daemon.out") << "\n----- debug log\n"
                      << readFile(dataFolder() / "fp_debug.log") << "\n";
        ::unsetenv("XDG_RUNTIME_DIR");
        CliEndToEndTest::TearDown();
    }

    static void createSparseFile(const fs::path& file, std::uintmax_t size) {
        std::ofstream(file).flush();
        fs::resize_file(file, size);
    }

    // Starts the daemon, waits until `transferUnderWay` holds, sends SIGTERM and waits at most 30 s for
    // the daemon to end; returns how long it took, or fails the test.
    std::optional<std::chrono::milliseconds>
    stopDaemonDuringTransfer(const std::function<bool()>& transferUnderWay) {
        const std::string output = (home() / "daemon.out").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::string program = TARNWICK_CLI_PATH, command = "daemon";
        char* argv[] = {program.data(), command.data(), nullptr};
        const int spawned = posix_spawn(&daemon_, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "the daemon did not start";
            return std::nullopt;
        }
        const auto startDeadline = std::chrono::steady_clock::now() + 120s;
        while (!transferUnderWay()) {
            if (std::chrono::steady_clock::now() > startDeadline ||
                ::waitpid(daemon_, nullptr, WNOHANG) != 0) {
                ADD_FAILURE() << "the transfer never got under way";
                return std::nullopt;
            }
            std::this_thread::sleep_for(2ms);
        }
        const auto signalled = std::chrono::steady_clock::now();
        ::kill(daemon_, SIGTERM);
        int status = 0;
        while (::waitpid(daemon_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() - signalled > 30s) {
                std::system(
                    ("gdb -p " + std::to_string(daemon_) + " -batch -ex 'thread apply all bt' >&2").c_str());
                ADD_FAILURE() << "the daemon was still running 30 s after SIGTERM";
                return std::nullopt;
            }
            std::this_thread::sleep_for(20ms);
        }
        daemon_ = 0;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     signalled);
    }

    // A file with some bytes in it, other than those named: a transfer's temporary.
    static bool temporaryWithBytesIn(const fs::path& folder, const std::vector<std::string>& others) {
        std::error_code ignored;
        for (const auto& item : fs::directory_iterator(folder, ignored))
            if (std::find(others.begin(), others.end(), item.path().filename().string()) == others.end() &&
                item.is_regular_file(ignored) && item.file_size(ignored) > 0)
                return true;
        return false;
    }

    void expectAStopNotAFailure() {
        const auto said = readFile(home() / "daemon.out");
        EXPECT_NE(said.find("Stopped because Tarnwick is quitting"), std::string::npos) << said;
        EXPECT_EQ(said.find("failed"), std::string::npos) << said;
        EXPECT_NE(said.find("Drive unmounted."), std::string::npos) << said;
    }

    pid_t daemon_ = 0;
};

TEST_F(StoppedTransferEndToEndTest, SigtermDuringAnUploadEndsTheDaemonWithinSecondsAndTheNextSyncSendsIt) {
    configureAccount("folder");
    ASSERT_EQ(syncThroughCli().exitStatus, 0);
    createSparseFile(mountPoint() / "big.bin", kLargeFileSize);

    const auto took = stopDaemonDuringTransfer([&] { return temporaryWithBytesIn(server.folderOnDisk, {}); });
    ASSERT_TRUE(took);
    EXPECT_LT(*took, 10s);
    EXPECT_FALSE(fs::exists(server.folderOnDisk / "big.bin")) << "the upload was not stopped";
    expectAStopNotAFailure();

    const auto next = syncThroughCli();
    ASSERT_EQ(next.exitStatus, 0) << next.standardOutput << next.standardError;
    EXPECT_EQ(fs::file_size(server.folderOnDisk / "big.bin"), kLargeFileSize);
}

TEST_F(StoppedTransferEndToEndTest, SigtermDuringADownloadEndsTheDaemonWithinSecondsAndKeepsTheOldFile) {
    configureAccount("folder");
    ServerSide remote(server.config);
    remote.put("big.bin", "the old version");
    ASSERT_EQ(syncThroughCli().exitStatus, 0);
    const auto drive = fs::canonical(mountPoint()); // the daemon's unmount takes the mount point away
    // The server's new version, made on its disk (no client needs to carry it there).
    createSparseFile(server.folderOnDisk / "big.bin.new", kLargeFileSize);
    fs::rename(server.folderOnDisk / "big.bin.new", server.folderOnDisk / "big.bin");

    const auto took = stopDaemonDuringTransfer([&] {
        return temporaryWithBytesIn(drive, {"big.bin", SyncEngine::kDriveMarkerName});
    });
    ASSERT_TRUE(took);
    EXPECT_LT(*took, 10s);
    EXPECT_EQ(readFile(drive / "big.bin"), "the old version") << "the download was not stopped";
    expectAStopNotAFailure();

    const auto next = syncThroughCli();
    ASSERT_EQ(next.exitStatus, 0) << next.standardOutput << next.standardError;
    EXPECT_EQ(fs::file_size(drive / "big.bin"), kLargeFileSize);
    EXPECT_EQ(filesBelow(drive), std::vector<std::string>{"big.bin"}) << "no conflicted copy";
}

// A key change through tarnwick-cli: without agreement nothing happens; with --yes the server's copies
// are re-encrypted first and then the account is saved; "vault reencrypt" reseals with the key in force.
TEST_F(CliEndToEndTest, AKeyChangeReencryptsTheSecureFolderBeforeSaving) {
    configureAccount("folder");
    ASSERT_EQ(cli({"accounts", "set", "--secure-folder", "on"}).exitStatus, 0);
    ASSERT_EQ(syncThroughCli().exitStatus, 0);
    writeFile(mountPoint() / "@TarnVault/diary.txt", "dear diary");
    auto first = syncThroughCli();
    ASSERT_EQ(first.exitStatus, 0) << first.standardOutput << first.standardError;
    const auto listed = nlohmann::json::parse(cli({"accounts", "list", "--json"}).standardOutput);
    const auto id = *Uuid::parse(listed.at(0).at("id").get<std::string>());
    const auto autoKey = SecureFolderKeyManager::getKey(id, SecureFolderKeyMode::autoKeychain);
    ASSERT_TRUE(autoKey);
    ServerSide remote(server.config);
    const auto passwordKey = SecureFolderCrypto::deriveKey("correct horse", id);

    const auto unconfirmed =
        cli({"accounts", "set", "--key-mode", "password", "--vault-password-stdin"}, "correct horse\n");
    EXPECT_EQ(unconfirmed.exitStatus, 2) << unconfirmed.standardError;
    EXPECT_NE(unconfirmed.standardError.find("--yes"), std::string::npos) << unconfirmed.standardError;
    EXPECT_EQ(openedWith(remote.get(".@TarnVault/diary.txt"), *autoKey), "dear diary");
    EXPECT_EQ(SecureFolderKeyManager::getKey(id, SecureFolderKeyMode::customPassword), std::nullopt);

    const auto changed = cli({"accounts", "set", "--key-mode", "password", "--vault-password-stdin", "--yes"},
                             "correct horse\n");
    ASSERT_EQ(changed.exitStatus, 0) << changed.standardOutput << changed.standardError;
    EXPECT_EQ(openedWith(remote.get(".@TarnVault/diary.txt"), passwordKey), "dear diary");
    EXPECT_EQ(SecureFolderKeyManager::getKey(id, SecureFolderKeyMode::customPassword), passwordKey);
    const auto shown = nlohmann::json::parse(cli({"accounts", "show", "--json"}).standardOutput);
    EXPECT_EQ(shown.at("config").at("secureFolderKeyMode"), "customPassword");

    // A server copy sealed under some other key is sealed again with the key in force.
    remote.put(".@TarnVault/diary.txt", sealedWith("dear diary", SecureFolderCrypto::generateKey()));
    const auto resealed = cli({"vault", "reencrypt"});
    ASSERT_EQ(resealed.exitStatus, 0) << resealed.standardOutput << resealed.standardError;
    EXPECT_EQ(openedWith(remote.get(".@TarnVault/diary.txt"), passwordKey), "dear diary");
}

} // namespace
} // namespace tarnwick::test
