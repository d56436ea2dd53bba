/*
 * Checks CloudKeyValueStore, which keeps each key as its own file in one folder. It tests file and
 * folder permissions, how any key maps to a file name and back, and that its watcher reports only
 * changes made from outside the process. It also tests how its default folder follows a
 * user-defaults setting. ChangeRecorder subscribes to the store's external-change events: the
 * watcher thread appends the reported keys under a mutex and wakes waitFor, so tests block on a
 * count of keys instead of sleeping. The folder test derives from IsolatedHomeTest, so the home
 * and config folders it compares against belong to the test.
 */
#include "platform/ChildProcess.h"
#include "platform/CloudKeyValueStore.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <condition_variable>
#include <sys/stat.h>

using namespace tarnwick;

namespace {

// Returns only the permission bits, so 0700 or 0600 can be compared directly; a failed stat is
// recorded as a test failure, and the zeroed struct then gives 0.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

// Collects what the store's watcher thread reports.
class ChangeRecorder {
public:
    explicit ChangeRecorder(CloudKeyValueStore& store) : store_(store) {
        // The callback runs on the store's watcher thread, so every access to keys_ is under
        // mutex_, and notify_all wakes any waitFor blocked on the count.
        token_ = store.externalChanges().subscribe([this](const CloudStoreExternalChange& change) {
            std::lock_guard lock(mutex_);
            for (const auto& key : change.changedKeys)
                keys_.push_back(key);
            arrived_.notify_all();
        });
    }
    // Unsubscribing in the destructor keeps the watcher from calling into a recorder whose members
    // are being destroyed.
    ~ChangeRecorder() { store_.externalChanges().unsubscribe(token_); }

    // The keys reported so far, after waiting up to `limit` for at least `count` of them.
    std::vector<std::string> waitFor(std::size_t count,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups and keys that arrived before waiting began; on
        // timeout the keys gathered so far are still returned, so callers must check the count
        // themselves.
        arrived_.wait_for(lock, limit, [&] { return keys_.size() >= count; });
        return keys_;
    }

private:
    CloudKeyValueStore& store_;
    int token_ = 0;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> keys_;
};

class CloudStoreFolderTest : public test::IsolatedHomeTest {};

} // namespace

TEST(CloudKeyValueStore, KeepsOnePrivateFilePerKeyInsideItsFolder) {
    test::TemporaryFolder home;
    CloudKeyValueStore store(home.path() / "cloud");
    EXPECT_FALSE(store.data("Tarnwick.accounts_json"));
    // The value is 9 bytes, the 7 of {"a":1} followed by a NUL and x, so this checks that binary
    // values survive whole instead of stopping at the terminator.
    store.setData("Tarnwick.accounts_json", std::string("{\"a\":1}\0x", 9));
    EXPECT_EQ(store.data("Tarnwick.accounts_json"), std::string("{\"a\":1}\0x", 9));
    EXPECT_EQ(modeOf(home.path() / "cloud"), 0700u);
    EXPECT_EQ(modeOf(home.path() / "cloud" / "Tarnwick.accounts_json"), 0600u);

    // Keys that look like paths or hidden files stay plain files inside the folder.
    for (const std::string key : {"../escape", ".hidden", "a/b", "", "%41"}) {
        // Each key, the empty one included, must read back, must round-trip through fileNameForKey
        // and keyForFileName, and must not become a path outside cloud or a dot file.
        store.setData(key, key + "!");
        EXPECT_EQ(store.data(key), key + "!") << key;
        EXPECT_EQ(CloudKeyValueStore::keyForFileName(CloudKeyValueStore::fileNameForKey(key)), key);
    }
    // This is where ../escape would land if the key were used as a path.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "escape"));
    for (const auto& entry : std::filesystem::directory_iterator(home.path() / "cloud"))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();

    store.removeValue("Tarnwick.accounts_json");
    EXPECT_FALSE(store.data("Tarnwick.accounts_json"));
    // Removing a key that was never set must be a quiet no-op.
    EXPECT_NO_THROW(store.removeValue("never set"));
}

TEST(CloudKeyValueStore, ReportsWritesOfAnotherProcessButNotItsOwn) {
    test::TemporaryFolder home;
    CloudKeyValueStore store(home.path() / "cloud");
    store.startWatching();
    // Watching starts before the recorder subscribes, and the store's own setData below must not
    // show up among the recorded keys.
    ChangeRecorder recorder(store);

    store.setData("mine", "written here");
    // Another computer's copy arrives the way sync tools deliver files: a hidden temporary renamed into
    // place, and a plain rewrite.
    ChildProcessRequest other;
    other.arguments = {
        "/bin/sh", "-c",
        "cd \"$0\" && printf one > .incoming.tmp && mv .incoming.tmp theirs && printf two > direct",
        (home.path() / "cloud").string()};
    // The shell receives the folder as $0, so the script quotes it once and the file names need
    // nothing more.
    ASSERT_EQ(runChildProcess(other).exitStatus, 0);

    auto reported = recorder.waitFor(2);
    std::sort(reported.begin(), reported.end());
    // Exactly these two keys: .incoming.tmp is hidden and never reported, and mine was written by
    // this store.
    EXPECT_EQ(reported, (std::vector<std::string>{"direct", "theirs"}));
    EXPECT_EQ(store.data("theirs"), "one");

    // Deleting a value from outside is a change too; rewriting the same bytes is not.
    std::filesystem::remove(home.path() / "cloud" / "theirs");
    test::writeFile(home.path() / "cloud" / "direct", "two");
    // Removing theirs is the third report; rewriting direct with its unchanged bytes adds none.
    EXPECT_EQ(recorder.waitFor(3).back(), "theirs");
    // A short wait for a fourth key that must never come; the size staying at 3 shows the
    // unchanged rewrite went unreported.
    EXPECT_EQ(recorder.waitFor(4, std::chrono::milliseconds(300)).size(), 3u);
}

TEST_F(CloudStoreFolderTest, FollowsTheUserDefaultsKeyRelativeToTheHomeFolder) {
    // With no setting, the folder is cloud under the config folder.
    EXPECT_EQ(CloudKeyValueStore::defaultFolder(), configFolder() / "cloud");
    const std::pair<std::string, std::filesystem::path> cases[] = {
        {"~/Sync/tarnwick", home() / "Sync" / "tarnwick"},
        {"Sync/tarnwick", home() / "Sync" / "tarnwick"},
        {"/srv/shared", "/srv/shared"},
        {"", configFolder() / "cloud"},
    };
    // A leading ~/ and a relative path both resolve under home, an absolute path is kept as is,
    // and an empty string falls back to the default folder.
    for (const auto& [setting, folder] : cases) {
        UserDefaults::standard().setString(CloudKeyValueStore::kFolderKey, setting);
        EXPECT_EQ(CloudKeyValueStore::defaultFolder(), folder) << setting;
    }
}
