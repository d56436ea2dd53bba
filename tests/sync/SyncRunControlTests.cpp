// Run control: admission, the folded re-run, the guards and the order of the status-model updates.
// The server is a local folder here; the same runs against real servers are in tests/integration.
#include "FolderRemoteClient.h"
#include "RecordingStatusModel.h"
#include "support/TestSupport.h"

#include "platform/Error.h"
#include "platform/EventLoop.h"
#include "sync/DeletionBrake.h"
#include "sync/DriveIdentity.h"
#include "sync/SyncEngine.h"
#include "sync/SyncJournal.h"
#include "sync/SyncResultLine.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Uuid kAccount = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");

// Holds a run inside connect() until released, so requests can arrive while it runs.
class Gate {
public:
    // Sets the entered flag and wakes waiters before blocking, so a test polling entered() learns
    // the run reached connect; the predicate wait tolerates spurious wakeups and passes at once if
    // open() already ran.
    void enter() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Once opened the gate stays open, so the re-run's client, which hooks the same gate, goes
    // through connect without stopping.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Reads under the mutex because enter() writes the flag on the sync thread while the test
    // polls from the main thread.
    bool entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false, open_ = false;
};

// Each test gets a fresh fixture whose fields the environment lambdas read live, so a test
// arranges a case just by changing a field before calling run.
class SyncRunControlTest : public IsolatedHomeTest {
protected:
    // Leaves the configuration passing every guard, so each test or case breaks exactly the guard
    // it means to exercise.
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        // Control posts its completions and model updates to the main queue, and only this loop
        // drains it, through runUntil and runUntilIdle.
        MainQueue::install(&loop);
        config.host = "server.test";
        config.username = "alice";
        config.rootPath = "/";
        config.connectionTestCompleted = true;
        syncBase = drive.path();
        SyncEngine::ensureDriveIdentity(drive.path());
    }

    // Every callback captures this and reads config, accountId and syncBase when called rather
    // than when built, which is why changing config.host mid-run reaches the folded re-run.
    SyncRunControl::Environment environment() {
        return {[this] { return config; },
                [this] { return accountId; },
                [this] { return syncBase; },
                [this](const AppGroupConfig& used) -> std::unique_ptr<SyncRemoteClient> {
                    // A run opens its extra connections side by side, so this runs on several threads.
                    ++clientsMade;
                    {
                        // hostsSynced is a plain vector, so the push needs the mutex; clientsMade
                        // is atomic for the same reason.
                        std::lock_guard lock(hostsMutex);
                        hostsSynced.push_back(used.host);
                    }
                    FolderRemoteClient::Hooks hooks;
                    // The hooks are chosen per client from the fixture's state at the moment the
                    // client is made, not at the moment the control is constructed.
                    if (gate)
                        hooks.onConnect = [this] { gate->enter(); };
                    if (failListing)
                        hooks.beforeList = [](const std::string&) {
                            throw Error("WebDAV", 500, "The server could not list the folder.");
                        };
                    hooks.afterList = afterList;
                    return std::make_unique<FolderRemoteClient>(server.path(), hooks);
                },
                &model,
                [this](const SyncStorageIssues& issues) { alerts.push_back(issues); },
                {}};
    }

    // Runs the main queue until the control is idle again and nothing is pending.
    void waitUntilIdle(SyncRunControl& control) {
        // Both flags have to settle, because the control can go idle before the posted "inactive"
        // update lowers model.active; runUntilIdle then drains whatever was posted last.
        ASSERT_TRUE(loop.runUntil([&] { return !control.isSyncing() && !model.active; }, 20s));
        loop.runUntilIdle();
    }

    // The nested optional separates "no completion yet" from "completed with no message", which
    // means success. A successful run stores an empty inner optional and returns nullopt; a
    // timeout returns "(no completion)", so it fails the comparison.
    std::optional<std::string> runOnce(SyncRunControl& control) {
        std::optional<std::optional<std::string>> message;
        control.run([&](std::optional<std::string> text) { message = text; });
        EXPECT_TRUE(loop.runUntil([&] { return message.has_value(); }, 20s));
        waitUntilIdle(control);
        return message.value_or("(no completion)");
    }

public: // the case table below arranges through these
    EventLoop loop;
    TemporaryFolder drive, server;
    AppGroupConfig config;
    std::optional<Uuid> accountId = kAccount;
    std::optional<fs::path> syncBase;
    RecordingStatusModel model;
    std::shared_ptr<Gate> gate;
    bool failListing = false;
    std::function<void(RemoteListing&)> afterList;
    std::atomic<int> clientsMade = 0;
    std::mutex hostsMutex;
    std::vector<std::string> hostsSynced;
    std::vector<SyncStorageIssues> alerts;
};

TEST_F(SyncRunControlTest, GuardsStopTheRunWithTheirMessagesInOrder) {
    struct Case {
        const char* name;
        std::function<void(SyncRunControlTest&)> arrange;
        const char* statusMessage;
        const char* completionMessage;
    };
    // Each case breaks one guard, except "untested", which also drops the mount. Getting the
    // connection-test message there and not "Drive not mounted." shows that guard is checked
    // first.
    const std::vector<Case> cases = {
        {"empty host", [](auto& t) { t.config.host.clear(); }, "Set Host and Username in Settings.",
         "Set Host and Username in Settings."},
        {"no account id", [](auto& t) { t.accountId.reset(); }, "No account selected.",
         "No account selected."},
        {"empty user", [](auto& t) { t.config.username.clear(); }, "Set Host and Username in Settings.",
         "Set Host and Username in Settings."},
        {"untested",
         [](auto& t) {
             t.config.connectionTestCompleted = false;
             t.syncBase.reset();
         },
         "Run connection test in Settings first.", "Run connection test in Settings first."},
        {"not mounted", [](auto& t) { t.syncBase.reset(); }, "Drive not mounted.",
         "Drive not mounted. Quit and reopen the app, or check Settings."},
    };
    // Every iteration resets all five fields and the recorded calls, since the previous case's
    // arrange step left one of them broken.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        config.host = "server.test";
        config.username = "alice";
        config.connectionTestCompleted = true;
        accountId = kAccount;
        syncBase = drive.path();
        model.calls.clear();
        testCase.arrange(*this);
        SyncRunControl control(environment());
        EXPECT_EQ(runOnce(control), testCase.completionMessage);
        // A guard stop sets the error status, then the message, then sends a single change
        // notification, and it never marks the model active.
        EXPECT_EQ(model.calls,
                  (std::vector<std::string>{
                      "status error", std::string("error message ") + testCase.statusMessage, "changed"}));
        // clientsMade accumulates across iterations, so its staying at 0 shows no guard case ever
        // reached the client factory.
        EXPECT_EQ(clientsMade, 0);
    }
}

TEST_F(SyncRunControlTest, AMissingConfigurationIsTheFirstGuardAndAHostOfOneSpacePasses) {
    SyncRunControl control(environment());
    std::optional<std::string> message;
    // Called without running the loop, so the message and the idle state are already in place when
    // runWithConfig returns.
    control.runWithConfig(std::nullopt, kAccount, drive.path(), [&](auto text) { message = text; });
    EXPECT_EQ(message, "No account configured.");
    EXPECT_FALSE(control.isSyncing());

    // A host of one space is not treated as empty. The run succeeds, and its single client shows a
    // run here opens one connection.
    config.host = " ";
    EXPECT_EQ(runOnce(control), std::nullopt);
    EXPECT_EQ(clientsMade, 1);
}

// One file exists only on the server and one only on the drive, which gives one download and one
// upload, hence "files 0/2" to "files 2/2".
TEST_F(SyncRunControlTest, ASuccessfulRunReportsToTheStatusModelInOrder) {
    writeFile(server.path() / "a.txt", "alpha");
    writeFile(drive.path() / "b.txt", "beta");
    SyncRunControl control(environment());
    EXPECT_EQ(runOnce(control), std::nullopt);

    const std::vector<std::string> expected = {"active",
                                               "listing 0",
                                               "listing 1",
                                               "disk space",
                                               "files 0/2",
                                               "files 1/2",
                                               "files 2/2",
                                               "result line",
                                               "changed",
                                               "status ok",
                                               "error message (none)",
                                               "changed",
                                               "inactive"};
    // The result line is published and notified before the ok status and the cleared error, and
    // "inactive" always comes last.
    EXPECT_EQ(model.calls, expected);
    // Only the suffix is checked because the line opens with the time of the run.
    EXPECT_TRUE(model.resultLine.ends_with(" \u00B7 Uploaded 1 \u00B7 Downloaded 1")) << model.resultLine;
    EXPECT_EQ(readFile(drive.path() / "a.txt"), "alpha");
    EXPECT_EQ(readFile(server.path() / "b.txt"), "beta");
    EXPECT_TRUE(alerts.empty());
}

TEST_F(SyncRunControlTest, AFailedListingWarnsAndLeavesTheJournalUntouched) {
    writeFile(server.path() / "a.txt", "alpha");
    SyncRunControl control(environment());
    // The first run downloads a.txt and writes the journal that serves as the baseline.
    runOnce(control);
    const auto journalBefore = readFile(*SyncEngine::journalFileURL(kAccount));

    fs::remove(server.path() / "a.txt");
    failListing = true;
    model.calls.clear();
    // The listing throws before the server's removal of a.txt is seen. The thrown message becomes
    // the completion text and the model's error, and the status is a warning, not an error.
    EXPECT_EQ(runOnce(control), "The server could not list the folder.");
    EXPECT_EQ(model.status, SyncRunStatus::warning);
    EXPECT_TRUE(model.resultLine.ends_with(" \u00B7 Sync failed: The server could not list the folder."));
    EXPECT_EQ(model.errorMessage, "The server could not list the folder.");
    // The journal is byte-identical and the local a.txt survives, so a failed listing records
    // nothing and deletes nothing.
    EXPECT_EQ(readFile(*SyncEngine::journalFileURL(kAccount)), journalBefore);
    EXPECT_TRUE(fs::exists(drive.path() / "a.txt"));
    EXPECT_EQ(model.calls.back(), "inactive");
}

TEST_F(SyncRunControlTest, AListingThatLostMostFilesDeletesNothingUntilTheUserAllowsIt) {
    for (int index = 0; index < 12; ++index)
        writeFile(server.path() / ("f" + std::to_string(index) + ".txt"), "synced");
    writeFile(server.path() / "stays.txt", "kept");
    SyncRunControl control(environment());
    // Thirteen files are downloaded and journalled, and these make up the total in the stop
    // message.
    EXPECT_EQ(runOnce(control), std::nullopt);
    const auto journalBefore = readFile(*SyncEngine::journalFileURL(kAccount));

    // The server's storage "lost" twelve of thirteen files: a short listing, not twelve deletions.
    for (int index = 0; index < 12; ++index)
        fs::remove(server.path() / ("f" + std::to_string(index) + ".txt"));
    // Twelve of thirteen is more than half, so the run stops with a message and no changes.
    const auto stopped = runOnce(control);
    ASSERT_TRUE(stopped);
    EXPECT_NE(stopped->find("would delete 12 file(s) on the drive and 0 on the server"), std::string::npos)
        << *stopped;
    EXPECT_NE(stopped->find("tarnwick-cli sync --allow-deletions"), std::string::npos) << *stopped;
    // A window asks the question itself, with the counts and without the command-line advice.
    EXPECT_EQ(SyncEngine::massDeletionSummary(*stopped),
              "This sync would delete 12 file(s) on the drive and 0 on the server, more than half of the 13 "
              "synced files, so nothing was changed.");
    // Any message that is not a mass-deletion stop yields no summary, so a window can use this
    // call to tell the two cases apart.
    EXPECT_EQ(SyncEngine::massDeletionSummary("The server could not list the folder."), std::nullopt);
    EXPECT_EQ(model.status, SyncRunStatus::warning);
    EXPECT_EQ(readFile(*SyncEngine::journalFileURL(kAccount)), journalBefore);
    EXPECT_EQ(readFile(drive.path() / "f0.txt"), "synced");
    // Stopping consumes nothing, so the same request stops again with the identical message.
    EXPECT_EQ(runOnce(control), stopped); // asked again, it stops again

    // Allowed, the files leave the drive for the home trash, from where the file manager restores them.
    control.allowMassDeletionsInNextRun();
    EXPECT_EQ(runOnce(control), std::nullopt);
    EXPECT_FALSE(fs::exists(drive.path() / "f0.txt"));
    EXPECT_EQ(readFile(drive.path() / "stays.txt"), "kept");
    const auto trash = home() / "data/Trash";
    EXPECT_EQ(readFile(trash / "files/f0.txt"), "synced");
    // The info file records the original absolute path, which is what a restore goes back to.
    const auto info = readFile(trash / "info/f0.txt.trashinfo");
    EXPECT_TRUE(
        info.starts_with("[Trash Info]\nPath=" + (drive.path() / "f0.txt").string() + "\nDeletionDate="))
        << info;
}

// A server whose storage went away lists folders as empty: however few files that would delete, the
// run asks first.
TEST_F(SyncRunControlTest, AFolderOrRootListedEmptyDeletesNothingUntilTheUserAllowsIt) {
    struct Case {
        const char* name;
        std::vector<std::string> removedOnServer;
        std::string folderNamed;
    };
    // The root case also removes the docs folder, so the top level lists nothing. The folder case
    // leaves docs present but empty, and the message names it.
    const std::vector<Case> cases = {
        {"the root lists nothing", {"keep.txt", "docs/a.txt", "docs/b.txt", "docs"}, "the top folder"},
        {"one folder lists nothing", {"docs/a.txt", "docs/b.txt"}, "\"docs\""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Resets server, drive (keeping entries whose names start with "."), and journal, so each
        // case begins with a fresh first sync.
        fs::remove_all(server.path());
        fs::create_directories(server.path());
        for (const auto& entry : fs::directory_iterator(drive.path()))
            if (!entry.path().filename().string().starts_with("."))
                fs::remove_all(entry.path());
        fs::remove(*SyncEngine::journalFileURL(kAccount));
        for (const char* file : {"keep.txt", "docs/a.txt", "docs/b.txt"})
            writeFile(server.path() / file, "synced");
        SyncRunControl control(environment());
        ASSERT_EQ(runOnce(control), std::nullopt);
        ASSERT_EQ(readFile(drive.path() / "docs/a.txt"), "synced");

        for (const auto& path : testCase.removedOnServer)
            fs::remove(server.path() / path);
        const auto stopped = runOnce(control);
        ASSERT_TRUE(stopped);
        EXPECT_NE(stopped->find("the server listed " + testCase.folderNamed + " as empty"), std::string::npos)
            << *stopped;
        // The empty-folder stop also produces a summary, so a window asks the same question as for
        // the counted stop.
        EXPECT_TRUE(SyncEngine::massDeletionSummary(*stopped)) << *stopped; // the window's question
        EXPECT_EQ(model.status, SyncRunStatus::warning);
        EXPECT_EQ(readFile(drive.path() / "docs/a.txt"), "synced");

        control.allowMassDeletionsInNextRun();
        EXPECT_EQ(runOnce(control), std::nullopt);
        EXPECT_FALSE(fs::exists(drive.path() / "docs/a.txt"));
    }
}

// A listing that could not read a folder (an answer nothing parses, a refusal, too deep) deletes
// nothing below it, and the result line says so instead of "Up to date".
TEST_F(SyncRunControlTest, AFolderTheServerCouldNotReadIsNotUpToDate) {
    writeFile(server.path() / "a.txt", "alpha");
    writeFile(server.path() / "docs/b.txt", "beta");
    SyncRunControl control(environment());
    ASSERT_EQ(runOnce(control), std::nullopt);
    EXPECT_TRUE(model.resultLine.ends_with("Downloaded 2")) << model.resultLine;

    // Simulates a folder the server could not read. docs/b.txt vanishes from the listing, but
    // docs/ is marked unreadable, so the local copy has to stay.
    afterList = [](RemoteListing& listing) {
        std::erase_if(listing.entries,
                      [](const RemoteListingEntry& entry) { return entry.path == "docs/b.txt"; });
        listing.unreadableDirectories.push_back("docs/");
    };
    // An unreadable folder counts neither as an error nor as a stop, so the run completes with no
    // message.
    EXPECT_EQ(runOnce(control), std::nullopt);
    EXPECT_TRUE(
        model.resultLine.ends_with(" \u00B7 1 server folder(s) could not be read \u2014 see Debug log"))
        << model.resultLine;
    EXPECT_EQ(readFile(drive.path() / "docs/b.txt"), "beta");
}

TEST_F(SyncRunControlTest, RequestsDuringARunFoldIntoExactlyOneReRunWithTheAccountThenCurrent) {
    // The gate holds the first run inside connect, so the next three requests all arrive while it
    // is running.
    gate = std::make_shared<Gate>();
    SyncRunControl control(environment());
    std::optional<std::string> first;
    control.run([&](auto text) { first = text.value_or("(none)"); });
    ASSERT_TRUE(loop.runUntil([&] { return gate->entered(); }, 20s));

    std::vector<std::string> answers;
    for (int request = 0; request < 2; ++request)
        control.run([&](auto text) { answers.push_back(text.value_or("(none)")); });
    control.triggerSync();
    ASSERT_TRUE(loop.runUntil([&] { return answers.size() == 2; }, 20s));
    EXPECT_EQ(answers[0], "A sync is already running \u2014 yours will start when it finishes.");
    // Answers to folded requests only reply to their callers, and the model still shows only the
    // first run's "active".
    EXPECT_EQ(model.calls, (std::vector<std::string>{"active"})); // the answers leave the model alone

    // The re-run reads the configuration when it starts, so it has to sync other.test.
    config.host = "other.test"; // the account in use changes meanwhile
    gate->open();
    ASSERT_TRUE(loop.runUntil([&] { return first.has_value(); }, 20s));
    // Each run here makes one client, so two clients means the first run plus exactly one re-run
    // for all three requests.
    ASSERT_TRUE(loop.runUntil([&] { return clientsMade == 2; }, 20s));
    waitUntilIdle(control);
    // The predicate is never true, so this just lets 200 ms pass for any stray run to appear; the
    // false result is ignored on purpose.
    loop.runUntil([] { return false; }, 200ms); // a third run would have been posted by now
    EXPECT_EQ(clientsMade, 2);
    EXPECT_EQ(hostsSynced, (std::vector<std::string>{"server.test", "other.test"}));
}

TEST_F(SyncRunControlTest, SyncNowAnnouncesTheEndOfUserRequestsButNotOfFoldedOnes) {
    int announced = 0;
    // The finish signal is reached through a static accessor, so the subscription outlives the
    // control and is removed at the end.
    const auto token = SyncEngine::userInitiatedSyncFinished().subscribe([&](auto) { ++announced; });
    gate = std::make_shared<Gate>();
    SyncRunControl control(environment());
    std::optional<std::string> first, second;
    syncNow(control, true, [&](auto text) { first = text.value_or("(none)"); });
    ASSERT_TRUE(loop.runUntil([&] { return gate->entered(); }, 20s));
    // The second request arrives while the first is held, so it is folded and answered without any
    // announcement.
    syncNow(control, true, [&](auto text) { second = text.value_or("(none)"); });
    ASSERT_TRUE(loop.runUntil([&] { return second.has_value(); }, 20s));
    loop.runUntilIdle();
    EXPECT_EQ(announced, 0);

    gate->open();
    ASSERT_TRUE(loop.runUntil([&] { return first.has_value(); }, 20s));
    waitUntilIdle(control);
    // Only the first request's run announces; the re-run folded from the second does not.
    EXPECT_EQ(announced, 1);
    SyncEngine::userInitiatedSyncFinished().unsubscribe(token);
}

// Going by the cases, the first four result fields count uploads, downloads, server deletions and
// failures, and the ninth counts skips. Parts are joined with " · " after the time, and an
// all-zero result reads as up to date.
TEST(SyncResultLineTest, LinesNameTheTransfersAndFailures) {
    struct Case {
        SyncEngine::SyncExecutionResult result;
        const char* line;
    };
    const std::vector<Case> cases = {
        {{}, "12:34 \u00B7 Up to date (no transfers)."},
        {{2, 1, 0, 1, {}, {}, {}, {}, 0},
         "12:34 \u00B7 Uploaded 2 \u00B7 Downloaded 1 \u00B7 1 failed \u2014 see Debug log"},
        {{0, 0, 3, 0, {}, {}, {}, {}, 0}, "12:34 \u00B7 Deleted on server 3"},
        {{0, 0, 0, 2, {}, {}, {}, {}, 0}, "12:34 \u00B7 2 failed \u2014 see Debug log"},
        {{0, 0, 0, 0, {}, {}, {}, {}, 2}, "12:34 \u00B7 Skipped 2 (changed during the sync)"},
        {{1, 0, 0, 0, {}, {}, {}, {}, 1},
         "12:34 \u00B7 Uploaded 1 \u00B7 Skipped 1 (changed during the sync)"},
        {{1, 0, 0, 0, {}, {}, {}, {}, 0, 0, true, 2},
         "12:34 \u00B7 Uploaded 1 \u00B7 Stopped because Tarnwick is quitting \u00B7 2 left for the next "
         "sync"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(SyncEngine::successResultLine("12:34", testCase.result), testCase.line);
    EXPECT_EQ(SyncEngine::failureResultLine("09:05", "Login failed"),
              "09:05 \u00B7 Sync failed: Login failed");
}

TEST(SyncResultLineTest, RemotePathPrefixFollowsTheNormalisedRoot) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"", ""}, {"/", ""}, {"/data", "/data/"}, {"data", "data/"}};
    for (const auto& [root, prefix] : cases)
        EXPECT_EQ(SyncEngine::runRemotePathPrefix(root), prefix) << root;
}

} // namespace
} // namespace tarnwick::test
