/*
 * Tests removing all local drive data before uninstall, once with image drives and once with
 * folder drives. Each test mounts a drive and writes files on it. It records some of them in the
 * account's sync journal, then calls the settings manager's asynchronous cleanup through
 * removeLocalData. Without the force flag, the cleanup must refuse with an error that lists, for
 * each account, the files the journal does not match. With the flag, it deletes every account's
 * drive storage. The hooks built in SetUp count how often the file watcher is stopped, which shows
 * whether removal went past the check.
 */
#include "DriveTestSupport.h"

#include "app/LocalDataRemoval.h"
#include "drive/MountTable.h"
#include "platform/UserDefaults.h"
#include "remote/RemotePaths.h"
#include "sync/DriveIdentity.h"
#include "sync/SyncJournal.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// The removal of local data against a real drive of each kind, with the account's journal saying
// which files the server already has.
class LocalDataRemovalTest : public DriveTest, public ::testing::WithParamInterface<drive::DriveMode> {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        mode = GetParam();
        if (mode == drive::DriveMode::image) {
            // Image drives need FUSE; a fatal failure here keeps the test body from running
            // instead of letting it fail later for an unrelated reason.
            ASSERT_TRUE(drive::fuseAvailable());
        }
        // Stores the mode's name under the drive-mode key, so the code under test runs with the
        // drive kind this instance is parameterized with.
        UserDefaults::standard().setString(drive::kDriveModeKey, drive::driveModeName(mode));
        auto config = AccountManager::newAccountConfiguration();
        config.host = "files.example";
        config.rootPath = "/backup/";
        store.emplace();
        // The store starts with one account named "Drive", whose id is the fixture's `account`,
        // and makes it the current one.
        store->replaceWith({Account{account, "Drive", config}}, account);
        cloud.emplace(home() / "cloud");
        settings.emplace(*store, *cloud);
        // The hooks receive the volume manager, a live view of the store's accounts, and a
        // callback that counts watcher stops into watcherStops.
        settings->setLocalDriveHooks(localDriveHooks(
            manager(), [this] { return store->accounts(); }, [this] { ++watcherStops; }));
    }
    void TearDown() override {
        // Settings is reset first because it was built from store and cloud.
        settings.reset();
        store.reset();
        DriveTest::TearDown();
    }

    std::filesystem::path driveRoot() {
        const auto root = manager().currentSyncFolderURL();
        EXPECT_TRUE(root) << "no drive mounted";
        // When nothing is mounted, the EXPECT records the failure and a path that does not exist
        // comes back, so later file calls fail on it rather than dereferencing an empty optional.
        return root.value_or(home() / "nowhere");
    }
    // Records the files as the last sync left them.
    void markSynced(const std::vector<std::string>& paths) {
        // Each path gets its current size and modification time, so a file still matches the
        // journal only while both stay unchanged.
        Journal journal;
        for (const auto& path : paths) {
            struct stat status {};
            // Being an ASSERT inside a void helper, a failed stat returns from markSynced only;
            // the calling test carries on.
            ASSERT_EQ(::stat((driveRoot() / path).c_str(), &status), 0) << path;
            journal.insertOrAssign(path, {status.st_size, status.st_mtime});
        }
        const auto config = store->currentAccount()->config;
        // The binding ties the journal to the server host, the normalized remote root, the
        // connection identity without the password, and the identity read from the drive's own
        // marker.
        const SyncEngine::JournalBinding binding{
            config.host, normalizedRemoteRoot(config.rootPath),
            SyncEngine::connectionIdentityWithoutPassword(config),
            SyncEngine::readDriveIdentity(openDriveRoot(driveRoot()).get())};
        // The stamp of the journal stored now is passed back when saving over it.
        ASSERT_TRUE(SyncEngine::saveJournal(journal, account, binding,
                                            SyncEngine::loadJournal(account, binding).stamp));
    }
    std::optional<Error> removeLocalData(bool removeUnsyncedFiles) {
        // The outer optional tells "callback not yet called" apart from "called with no error",
        // which an optional<Error> alone could not.
        std::optional<std::optional<Error>> outcome;
        settings->runPreUninstallCleanup(removeUnsyncedFiles,
                                         [&](std::optional<Error> error) { outcome = error; });
        // The cleanup reports through a callback, so the main queue is run until that callback
        // fires.
        EXPECT_TRUE(runMainQueueUntil([&] { return outcome.has_value(); })) << "the removal did not complete";
        // A removal that never completes comes back as an error, so callers that expect no error
        // also fail.
        return outcome.value_or(Error("test", 0, "timed out"));
    }
    bool driveStorageExists(const Uuid& owner) const {
        // An image drive lives in its image file and a folder drive in its folder, so each mode
        // checks the storage it actually uses.
        return std::filesystem::exists(mode == drive::DriveMode::image ? layout().imageFile(owner)
                                                                       : layout().driveFolder(owner));
    }
    bool driveStorageExists() const { return driveStorageExists(account); }

    // Leaves the drive of a second account, "Second", unmounted with `synced` recorded as synced and
    // `unsynced` saved after that; the first account stays the one in use, its drive unmounted.
    void prepareSecondAccount(const Uuid& second, const std::vector<std::string>& synced,
                              const std::vector<std::string>& unsynced) {
        auto accounts = store->accounts();
        accounts.push_back(Account{second, "Second", accounts.front().config});
        store->replaceWith(accounts, account);
        const auto first = account;
        account = second; // the volume manager attaches the drive of `account`
        ASSERT_TRUE(mountNow().folder);
        for (const auto& path : synced)
            writeFile(driveRoot() / path, "synced");
        markSynced(synced);
        for (const auto& path : unsynced)
            writeFile(driveRoot() / path, "never synced");
        unmountNow();
        account = first;
    }

    std::optional<AccountManager> store;
    std::optional<CloudKeyValueStore> cloud;
    std::optional<SettingsManager> settings;
    int watcherStops = 0;
};

} // namespace

// The current account's drive is mounted, and its journal is out of date for some files.
TEST_P(LocalDataRemovalTest, FilesTheServerLacksStopTheRemovalUntilConfirmedAgain) {
    ASSERT_TRUE(mountNow().folder);
    writeFile(driveRoot() / "kept.txt", "synced");
    writeFile(driveRoot() / "changed.txt", "synced");
    markSynced({"kept.txt", "changed.txt"});
    // The new content is 26 bytes against the recorded 6, so the size no longer matches the
    // journal.
    writeFile(driveRoot() / "changed.txt", "edited since the last sync");
    // This file has no journal entry at all; with changed.txt it makes the 2 files the message
    // must report.
    writeFile(driveRoot() / "notes" / "new.txt", "never synced");

    const auto refused = removeLocalData(false);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), kUnsyncedFilesErrorCode);
    EXPECT_NE(refused->message().find("2 files on the drive have not reached the server yet"),
              std::string::npos)
        << refused->message();
    EXPECT_NE(refused->message().find("\"notes/new.txt\""), std::string::npos);
    EXPECT_NE(refused->message().find("\"changed.txt\""), std::string::npos);
    EXPECT_EQ(refused->message().find("kept.txt"), std::string::npos);
    EXPECT_EQ(readFile(driveRoot() / "notes" / "new.txt"), "never synced") << "nothing was removed";
    // No watcher stop shows that the refusal came before anything was torn down.
    EXPECT_EQ(watcherStops, 0);

    // Passing true removes the drive even though files are unsynced.
    EXPECT_FALSE(removeLocalData(true));
    EXPECT_FALSE(driveStorageExists());
    EXPECT_FALSE(manager().currentSyncFolderURL());
    EXPECT_EQ(watcherStops, 1);
    // The accounts file survives, and the store holds one account whose id differs from the
    // removed one.
    EXPECT_TRUE(std::filesystem::exists(dataFolder() / "accounts.json"));
    ASSERT_EQ(store->accounts().size(), 1u);
    EXPECT_NE(store->accounts().front().id, account);
}

TEST_P(LocalDataRemovalTest, ADriveTheServerHasWhollyIsRemovedAtOnceEvenWhenNotMounted) {
    ASSERT_TRUE(mountNow().folder);
    writeFile(driveRoot() / "a" / "one.txt", "1");
    writeFile(driveRoot() / "two.txt", "2");
    markSynced({"a/one.txt", "two.txt"});
    // The unsynced check has to look inside a drive that is not attached.
    unmountNow(); // the check attaches the drive to look inside it

    // Every file matches the journal, so the unforced call already removes the drive.
    EXPECT_FALSE(removeLocalData(false));
    EXPECT_FALSE(driveStorageExists());
    EXPECT_FALSE(manager().currentSyncFolderURL());
}

// Two accounts are checked: the first is fully synced and mounted, while the second is unmounted
// and has one file written after its last sync.
TEST_P(LocalDataRemovalTest, EveryAccountsDriveIsCheckedAndEachReportedByName) {
    const auto second = Uuid::generate();
    prepareSecondAccount(second, {"synced.txt"}, {"draft.txt"});
    ASSERT_TRUE(mountNow().folder);
    writeFile(driveRoot() / "kept.txt", "synced");
    markSynced({"kept.txt"});

    const auto refused = removeLocalData(false);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), kUnsyncedFilesErrorCode);
    EXPECT_NE(refused->message().find(
                  "Account \"Second\": 1 file on the drive has not reached the server yet: \"draft.txt\"."),
              std::string::npos)
        << refused->message();
    EXPECT_EQ(refused->message().find("\"Drive\""), std::string::npos) << "the first drive is all synced";
    EXPECT_TRUE(driveStorageExists(second)) << "nothing was removed";
    // The second drive is checked while detached, and afterwards no mount of its image may be left
    // behind.
    EXPECT_TRUE(drive::mountsOfImage(drive::readMountTable(), layout().imageFile(second)).empty())
        << "the check detached the image it attached";
    // The check leaves no ".unsynced-check-" entry for the second account in the data folder.
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / (".unsynced-check-" + second.text())));
    EXPECT_EQ(readFile(driveRoot() / "kept.txt"), "synced") << "the drive in use stays mounted";

    // Forcing the removal deletes the storage of both accounts.
    EXPECT_FALSE(removeLocalData(true));
    EXPECT_FALSE(driveStorageExists(account));
    EXPECT_FALSE(driveStorageExists(second));
}

TEST_P(LocalDataRemovalTest, EachAccountWithUnsyncedFilesIsNamed) {
    const auto second = Uuid::generate();
    // The second account has no synced files at all, and the first account never had a journal
    // written, so every file on both drives counts.
    prepareSecondAccount(second, {}, {"a.txt", "b.txt"});
    ASSERT_TRUE(mountNow().folder);
    writeFile(driveRoot() / "first.txt", "never synced");

    const auto refused = removeLocalData(false);
    ASSERT_TRUE(refused);
    const auto& message = refused->message();
    const auto firstAt =
        message.find("Account \"Drive\": 1 file on the drive has not reached the server yet: "
                     "\"first.txt\".");
    const auto secondAt =
        message.find("Account \"Second\": 2 files on the drive have not reached the server yet:");
    EXPECT_NE(firstAt, std::string::npos) << message;
    EXPECT_NE(secondAt, std::string::npos) << message;
    // The first account is named before the second, following the store's order, and the count
    // agrees in number: "1 file has" against "2 files have".
    EXPECT_LT(firstAt, secondAt) << "in the order of the accounts";
    EXPECT_TRUE(driveStorageExists(second));
}

// A folder the check cannot read may hold anything: the removal asks again before it deletes it.
TEST_P(LocalDataRemovalTest, AnUnreadableFolderOnTheDriveCountsAsAFailedCheck) {
    // Root ignores permission bits, so the folder would stay readable and the test would prove
    // nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    ASSERT_TRUE(mountNow().folder);
    writeFile(driveRoot() / "kept.txt", "synced");
    writeFile(driveRoot() / "private" / "draft.txt", "never synced");
    markSynced({"kept.txt"});
    // With no permissions the check cannot list the folder, so it cannot know what the folder
    // holds.
    std::filesystem::permissions(driveRoot() / "private", std::filesystem::perms::none);

    const auto refused = removeLocalData(false);
    // Access is restored before any assertion, so a failure cannot leave a folder behind that
    // teardown is unable to delete.
    std::filesystem::permissions(driveRoot() / "private", std::filesystem::perms::owner_all);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), kUnsyncedFilesErrorCode);
    // The folder is reported with a trailing slash, as a folder on the drive rather than as a
    // file.
    EXPECT_NE(refused->message().find("The folder \"private/\" on the drive at"), std::string::npos)
        << refused->message();
    EXPECT_EQ(readFile(driveRoot() / "private" / "draft.txt"), "never synced") << "nothing was removed";
}

// Every test runs once per drive kind, and the mode's name is added to the test's name.
INSTANTIATE_TEST_SUITE_P(EachDriveKind, LocalDataRemovalTest,
                         ::testing::Values(drive::DriveMode::image, drive::DriveMode::folder),
                         [](const auto& info) { return drive::driveModeName(info.param); });
