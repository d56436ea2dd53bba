// Execution against a folder standing in for the server, for what a real server cannot show on demand:
// edits in the middle of a transfer, overlapping downloads, a server that reports a full disk. The
// same behaviour against the real servers is in tests/integration.
#include "FolderRemoteClient.h"
#include "support/TestSupport.h"

#include "config/FPLog.h"
#include "platform/Error.h"
#include "platform/UserDefaults.h"
#include "sync/DriveFiles.h"
#include "sync/LocalTree.h"
#include "sync/SyncExecution.h"
#include "sync/SyncJournal.h"
#include "sync/SyncPlanner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using SyncEngine::SyncExecutionResult;

// A fixed account id, so every run in a test loads and writes the same journal.
const Uuid kAccount = *Uuid::parse("6F1C7A52-0C36-4C58-9E4B-1D1B1C1D1E1F");

// Flag 0 follows a link, so a linked file's target gets the time.
void setTime(const fs::path& file, std::int64_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The files a user sees below a folder, hidden names left out, sorted.
std::vector<std::string> filesBelow(const fs::path& root) {
    std::vector<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file() && !item.path().filename().string().starts_with("."))
            paths.push_back(fs::relative(item.path(), root).generic_string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The paths below `root` that are conflicted copies of `stem`.
std::vector<std::string> conflictCopiesOf(const fs::path& root, const std::string& stem) {
    std::vector<std::string> copies;
    for (const auto& path : filesBelow(root))
        if (path.starts_with(stem + " (conflicted copy "))
            copies.push_back(path);
    return copies;
}

// Files whose names show they are unfinished downloads.
std::vector<std::string> hiddenLeftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        if (item.path().filename().string().starts_with(".tarnwick-"))
            names.push_back(item.path().string());
    return names;
}

class SyncExecutionTest : public IsolatedHomeTest {
protected:
    fs::path drive() const { return drive_.path(); }
    fs::path server() const { return server_.path(); }

    // As a run plans: entries the last run recorded within its own second are first looked at by content.
    SyncPlan plan(FolderRemoteClient& client, bool secure = false) {
        const auto listing = client.listRecursive("");
        const auto local = SyncEngine::enumerateLocal(drive());
        const auto history = journal();
        // The recheck may read files from the server to compare them by content; its findings go
        // into planSync together with the listing, the local tree and the journal.
        const auto changes = SyncEngine::recheckRacyEntries(history, local, listing, client,
                                                            {drive(), "", secure, runStarted});
        return SyncEngine::planSync(listing, local, history, secure, changes);
    }

    // The same binding is used when planning and when executing, so both read and write one
    // journal.
    static SyncEngine::JournalBinding binding() {
        return {"server.test", "", "sftp|server.test|22|me||/|false|explicit",
                "0D1C2B3A-4958-4A67-8B76-C5D4E3F2A1B0"};
    }
    Journal journal() const { return SyncEngine::loadJournal(kAccount, binding()).entries; }

    SyncExecutionResult execute(const SyncPlan& plan, FolderRemoteClient& client, bool secure = false) {
        SyncEngine::SyncExecutionContext context;
        context.syncBase = drive();
        context.accountId = kAccount;
        context.journal = binding();
        // The stamp is read fresh before each run, from the journal as it stands at that moment.
        context.journalStamp = SyncEngine::loadJournal(kAccount, binding()).stamp;
        context.secureFolderEnabled = secure;
        context.secureFolderKeyMode = SecureFolderKeyMode::customPassword;
        context.client = &client;
        // Each extra connection is a new client on the same server folder with the run's hooks,
        // counted so tests can check how many were opened.
        context.openExtraConnection = [this] {
            ++extraConnections;
            return std::make_unique<FolderRemoteClient>(server(), extraHooks);
        };
        // The first callback records completed and total files; the second counts how often the
        // listing count is cleared.
        context.progress = {
            [this](std::int64_t completed, std::int64_t total) { progress.emplace_back(completed, total); },
            [this] { ++listingCleared; }};
        context.runStarted = runStarted;
        context.cancellation = cancellation;
        return SyncEngine::executePlan(plan, context);
    }

    // extraHooks is set before the run so that extra connections get the same hooks as the run's
    // own client.
    SyncExecutionResult syncOnce(FolderRemoteClient::Hooks hooks = {}, bool secure = false) {
        FolderRemoteClient client(server(), hooks);
        extraHooks = hooks;
        return execute(plan(client, secure), client, secure);
    }

    TemporaryFolder drive_, server_;
    // When the next run starts on the engine's clock; none: a run that records no time.
    std::optional<std::int64_t> runStarted;
    // Null means the run cannot be stopped.
    const CancellationToken* cancellation = nullptr;
    FolderRemoteClient::Hooks extraHooks;
    // Atomic, so the count stays exact if connections are opened from more than one thread.
    std::atomic<int> extraConnections = 0;
    int listingCleared = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

TEST_F(SyncExecutionTest, FirstSyncCopiesBothWaysAndTheSecondHasNothingToDo) {
    writeFile(server() / "a.txt", "from server");
    writeFile(server() / "deep/sub/b.txt", "nested");
    setTime(server() / "a.txt", 1'700'000'000);
    writeFile(drive() / "c.txt", "from drive");

    // Two files come down, including the nested one whose folders must be made, and one goes up,
    // so the last progress report is 3 of 3.
    const auto first = syncOnce();
    EXPECT_EQ(first.downloaded, 2);
    EXPECT_EQ(first.uploaded, 1);
    EXPECT_EQ(first.failedFiles, 0);
    EXPECT_FALSE(first.userMessage);
    EXPECT_EQ(readFile(drive() / "deep/sub/b.txt"), "nested");
    EXPECT_EQ(readFile(server() / "c.txt"), "from drive");
    // The server's time, so the next run sees both sides equal.
    EXPECT_EQ(fs::last_write_time(drive() / "a.txt"), fs::last_write_time(server() / "a.txt"));
    EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{3, 3}));
    // No temporary download file may remain after a clean run.
    EXPECT_TRUE(hiddenLeftovers(drive()).empty());

    FolderRemoteClient client(server());
    // A fresh client and plan, read against the journal this run wrote, finds nothing to do.
    EXPECT_EQ(plan(client).total(), 0u);
}

TEST_F(SyncExecutionTest, AfterUploadsAnEditOrADeletionOnTheDriveIsJustThat) {
    // The server stamps its copies with the time they arrive, not with these.
    writeFile(drive() / "edited.txt", "first");
    writeFile(drive() / "deleted.txt", "first");
    writeFile(drive() / "kept.txt", "first");
    for (const char* name : {"edited.txt", "deleted.txt", "kept.txt"})
        setTime(drive() / name, 1'600'000'000);
    // The plan made right after must be empty even though the server's times differ from the
    // drive's.
    EXPECT_EQ(syncOnce().uploaded, 3);
    {
        FolderRemoteClient client(server());
        EXPECT_EQ(plan(client).total(), 0u) << "a run right after the uploads has nothing to do";
    }

    writeFile(drive() / "edited.txt", "edited on the drive");
    fs::remove(drive() / "deleted.txt");
    // The edit goes up and the deletion is carried to the server, while kept.txt moves in neither
    // direction.
    const auto result = syncOnce();
    EXPECT_EQ(result.uploaded, 1);
    EXPECT_EQ(result.deletedOnServer, 1);
    EXPECT_EQ(result.downloaded, 0);
    EXPECT_EQ(readFile(server() / "edited.txt"), "edited on the drive");
    EXPECT_EQ(filesBelow(server()), (std::vector<std::string>{"edited.txt", "kept.txt"}));
    EXPECT_EQ(filesBelow(drive()), (std::vector<std::string>{"edited.txt", "kept.txt"}));
}

// The application quits while the first download is on its way: nothing of the run counts as failed, and
// the history keeps every transfer and deletion not done, so the next run does them instead of bringing a
// deleted file back or taking an edit for new.
TEST_F(SyncExecutionTest, ARunStoppedDuringItsDownloadsLeavesEverythingNotDoneToTheNextRun) {
    for (const char* name : {"edited.txt", "deleted.txt"}) {
        writeFile(drive() / name, "first");
        setTime(drive() / name, 1'600'000'000);
    }
    ASSERT_EQ(syncOnce().uploaded, 2);
    writeFile(server() / "new1.txt", "from the server");
    writeFile(server() / "new2.txt", "from the server too");
    writeFile(drive() / "edited.txt", "edited on the drive");
    fs::remove(drive() / "deleted.txt");

    CancellationToken quitting;
    cancellation = &quitting;
    FolderRemoteClient::Hooks stopsAtTheFirstDownload;
    // Cancels the token and throws the cancellation error before the first download fetches
    // anything.
    stopsAtTheFirstDownload.beforeDownload = [&](const std::string&) {
        quitting.cancel();
        throw CancellationToken::operationCancelled();
    };
    const auto stopped = syncOnce(stopsAtTheFirstDownload);
    EXPECT_TRUE(stopped.stopped);
    // Four are left: two downloads, the upload of edited.txt and the server deletion of
    // deleted.txt.
    EXPECT_EQ(stopped.leftForNextRun, 4);
    EXPECT_EQ(stopped.failedFiles, 0);
    EXPECT_FALSE(stopped.userMessage);
    // The server still holds deleted.txt and the old edited.txt, so neither the upload nor the
    // deletion ran before the stop.
    EXPECT_EQ(filesBelow(server()),
              (std::vector<std::string>{"deleted.txt", "edited.txt", "new1.txt", "new2.txt"}));
    EXPECT_EQ(readFile(server() / "edited.txt"), "first");

    cancellation = nullptr;
    // With no token, the next run does just the work that was left: nothing is brought back, and
    // the edit is not taken for a conflict.
    const auto next = syncOnce();
    EXPECT_EQ(next.downloaded, 2);
    EXPECT_EQ(next.uploaded, 1);
    EXPECT_EQ(next.deletedOnServer, 1);
    EXPECT_EQ(readFile(server() / "edited.txt"), "edited on the drive");
    EXPECT_EQ(filesBelow(server()), (std::vector<std::string>{"edited.txt", "new1.txt", "new2.txt"}));
    EXPECT_EQ(filesBelow(drive()), (std::vector<std::string>{"edited.txt", "new1.txt", "new2.txt"}));
}

TEST_F(SyncExecutionTest, EqualContentOnBothSidesIsNoConflict) {
    // Trees that already match but with other times, and one file that differs at the same size.
    writeFile(server() / "same.txt", "identical");
    writeFile(drive() / "same.txt", "identical");
    writeFile(server() / "differs.txt", "server");
    // "server" and "drive!" are both six bytes, so size alone cannot tell them apart.
    writeFile(drive() / "differs.txt", "drive!");
    for (const char* name : {"same.txt", "differs.txt"}) {
        setTime(server() / name, 1'700'000'000);
        setTime(drive() / name, 1'600'000'000);
    }
    // same.txt matches by content and gets no copy; differs.txt gets one copy holding the drive's
    // version.
    syncOnce();
    EXPECT_TRUE(conflictCopiesOf(drive(), "same").empty());
    EXPECT_EQ(conflictCopiesOf(drive(), "differs").size(), 1u);
    // The drive's file stays as it was, time included.
    EXPECT_EQ(
        fs::last_write_time(drive() / "same.txt"),
        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1'600'000'000}}));

    syncOnce(); // sends the copy
    FolderRemoteClient client(server());
    // Once the copy is sent, the trees and the journal agree.
    EXPECT_EQ(plan(client).total(), 0u);
}

TEST_F(SyncExecutionTest, ASameSizeEditWithinTheSecondOfTheListingIsNeitherReplacedNorDeleted) {
    writeFile(server() / "edited.txt", "v1");
    writeFile(server() / "deleted.txt", "v1");
    for (const char* name : {"edited.txt", "deleted.txt"})
        setTime(server() / name, 1'700'000'000);
    syncOnce();
    writeFile(server() / "edited.txt", "v2");
    setTime(server() / "edited.txt", 1'800'000'000);
    fs::remove(server() / "deleted.txt");

    FolderRemoteClient client(server());
    const auto planned = plan(client);
    ASSERT_EQ(planned.downloads.size(), 1u);
    // The plan is made before the drive edits, so it still holds one download and one local
    // deletion.
    ASSERT_EQ(planned.localDeletions.size(), 1u);
    // Typed after the listing, same size, same whole second.
    for (const char* name : {"edited.txt", "deleted.txt"}) {
        // "V!" is two bytes like "v1", and its time is half a second into the whole second already
        // recorded.
        writeFile(drive() / name, "V!");
        setTime(drive() / name, 1'700'000'000, 500'000'000);
    }
    // Execution must look again before it replaces or deletes anything; here it leaves both files
    // as typed.
    execute(planned, client);
    EXPECT_EQ(readFile(drive() / "edited.txt"), "V!");
    EXPECT_EQ(readFile(drive() / "deleted.txt"), "V!");
}

// The second in which the racy tests run; setting runStarted to it puts entries recorded by that
// run inside their own run's second.
constexpr std::int64_t kRunSecond = 1'700'000'000;

TEST_F(SyncExecutionTest, ASameSizeRewriteOnTheDriveWithinTheSecondOfItsSyncIsUploaded) {
    writeFile(drive() / "a.txt", "v1");
    setTime(drive() / "a.txt", kRunSecond);
    // The run starts in the same second as the file's time, so the file's journal entry counts as
    // racy.
    runStarted = kRunSecond;
    syncOnce();
    ASSERT_EQ(readFile(server() / "a.txt"), "v1");
    writeFile(drive() / "a.txt", "v2"); // later in the same second, by a tool that keeps the time
    setTime(drive() / "a.txt", kRunSecond);

    // Five seconds later, the next run compares a.txt by content, finds v2 and uploads it, even
    // though size and time match the journal.
    runStarted = kRunSecond + 5;
    EXPECT_EQ(syncOnce().uploaded, 1);
    EXPECT_EQ(readFile(server() / "a.txt"), "v2");
}

TEST_F(SyncExecutionTest, ASameSizeRewriteOnTheServerWithinTheSecondItWasListedIsDownloaded) {
    writeFile(server() / "s.txt", "v1");
    setTime(server() / "s.txt", kRunSecond);
    runStarted = kRunSecond;
    syncOnce();
    ASSERT_EQ(readFile(drive() / "s.txt"), "v1");
    writeFile(server() / "s.txt", "v2");
    setTime(server() / "s.txt", kRunSecond);

    // The same holds on the server side: the rewrite is downloaded in place and is not kept as a
    // conflict.
    runStarted = kRunSecond + 5;
    const auto second = syncOnce();
    EXPECT_EQ(second.downloaded, 1);
    EXPECT_EQ(readFile(drive() / "s.txt"), "v2");
    EXPECT_TRUE(conflictCopiesOf(drive(), "s").empty());
}

TEST_F(SyncExecutionTest, AFileSyncedWithinItsSecondIsReadOnceMoreAndThenTakenAtItsWord) {
    writeFile(server() / "s.txt", "v1");
    setTime(server() / "s.txt", kRunSecond);
    runStarted = kRunSecond;
    syncOnce();
    int fetched = 0;
    FolderRemoteClient::Hooks counting;
    counting.beforeDownload = [&fetched](const std::string&) { ++fetched; };

    runStarted = kRunSecond + 5;
    FolderRemoteClient client(server(), counting);
    // The entry is racy, so planning fetches the server's copy once; the content is equal, and the
    // plan is empty.
    const auto recheck = plan(client);
    EXPECT_EQ(recheck.total(), 0u);
    EXPECT_EQ(fetched, 1) << "the server's copy is compared by content once";
    // Executing even an empty plan writes the journal again, this time from a run five seconds
    // past the file's time.
    execute(recheck, client);

    fetched = 0;
    runStarted = kRunSecond + 10;
    FolderRemoteClient later(server(), counting);
    EXPECT_EQ(plan(later).total(), 0u);
    // The entry is no longer racy, so the later plan trusts size and time and fetches nothing.
    EXPECT_EQ(fetched, 0);
}

TEST_F(SyncExecutionTest, AnEditAfterAnUploadWithinItsSecondGoesUpWithoutAConflictCopy) {
    // The server stamps the upload with its own time, in or after the run's second.
    writeFile(drive() / "a.txt", "v1");
    setTime(drive() / "a.txt", kRunSecond - 100);
    // The real clock, since the time the server stamps on the upload is real too.
    runStarted =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    syncOnce();
    // "v2, longer" differs in size from v1, so the change is plainly the drive's own.
    writeFile(drive() / "a.txt", "v2, longer");

    runStarted = *runStarted + 5;
    EXPECT_EQ(syncOnce().uploaded, 1);
    EXPECT_EQ(readFile(server() / "a.txt"), "v2, longer");
    EXPECT_TRUE(conflictCopiesOf(drive(), "a").empty());
}

TEST_F(SyncExecutionTest, JunkNamedFilesThatAreSyncedStayOnBothSides) {
    writeFile(server() / "pics/Thumbs.db", "thumbnails");
    writeFile(server() / "config/desktop.ini", "[.ShellClassInfo]");
    // Three runs: the first downloads, and the next two show that the files are neither deleted
    // nor cleared away as junk.
    for (int run = 0; run < 3; ++run)
        syncOnce();
    EXPECT_EQ(readFile(server() / "pics/Thumbs.db"), "thumbnails");
    EXPECT_EQ(readFile(drive() / "pics/Thumbs.db"), "thumbnails");
    EXPECT_EQ(readFile(server() / "config/desktop.ini"), "[.ShellClassInfo]");
    EXPECT_EQ(readFile(drive() / "config/desktop.ini"), "[.ShellClassInfo]");
}

TEST_F(SyncExecutionTest, OnlyFoldersTheServersDeletionsEmptiedAreRemoved) {
    writeFile(server() / "old/deep/gone.txt", "deleted on the server later");
    writeFile(server() / "kept/stays.txt", "x");
    syncOnce();
    fs::create_directories(drive() / "New Folder");
    fs::create_directories(drive() / "kept/sub");
    writeFile(drive() / "viewer/Thumbs.db", "left behind by a viewer");
    // The server deleted nothing, so no folder is a candidate for removal, empty or not.
    syncOnce(); // nothing deleted: every folder stays
    fs::remove(server() / "old/deep/gone.txt");

    // The server deletion empties old/deep and then old, and both are removed; the user's empty
    // folders and the viewer's junk stay.
    syncOnce();
    EXPECT_FALSE(fs::exists(drive() / "old"));
    for (const char* kept : {"New Folder", "kept/sub", "viewer/Thumbs.db"})
        EXPECT_TRUE(fs::exists(drive() / kept)) << kept;
}

TEST_F(SyncExecutionTest, AFileAgainstAFolderOfTheSameNameKeepsBothAndDeletesNothing) {
    writeFile(drive() / "report", "a file on the drive");
    writeFile(server() / "report/page1.txt", "a folder on the server");
    writeFile(drive() / "photos/1.jpg", "a folder on the drive");
    writeFile(server() / "photos", "a file on the server");

    // For both names the server's form keeps the name and the drive's form moves to a conflict
    // copy, so nothing is lost.
    const auto first = syncOnce();
    EXPECT_EQ(first.failedFiles, 0);
    EXPECT_EQ(readFile(drive() / "report/page1.txt"), "a folder on the server");
    EXPECT_EQ(readFile(drive() / "photos"), "a file on the server");
    const auto fileCopies = conflictCopiesOf(drive(), "report");
    ASSERT_EQ(fileCopies.size(), 1u);
    EXPECT_EQ(readFile(drive() / fileCopies[0]), "a file on the drive");
    const auto folderCopies = conflictCopiesOf(drive(), "photos");
    ASSERT_EQ(folderCopies.size(), 1u);
    // A folder's copy keeps its contents under its new name.
    EXPECT_TRUE(folderCopies[0].ends_with(")/1.jpg")) << folderCopies[0];
    EXPECT_EQ(readFile(drive() / folderCopies[0]), "a folder on the drive");

    const auto second = syncOnce(); // sends both copies
    EXPECT_EQ(second.failedFiles, 0);
    EXPECT_EQ(second.deletedOnServer, 0);
    EXPECT_EQ(filesBelow(server()), filesBelow(drive()));
    // The four files are report/page1.txt, photos, and the two copies.
    EXPECT_EQ(filesBelow(server()).size(), 4u);
    FolderRemoteClient client(server());
    EXPECT_EQ(plan(client).total(), 0u);
}

TEST_F(SyncExecutionTest, NothingToDoStillClearsTheListingCountAndWritesTheJournal) {
    const auto result = syncOnce();
    EXPECT_EQ(result.downloaded + result.uploaded + result.deletedOnServer, 0);
    // The listing count is cleared once even with no transfers, and file progress is never
    // reported.
    EXPECT_EQ(listingCleared, 1);
    EXPECT_TRUE(progress.empty());
    // The journal file is written even though the run had no transfers.
    EXPECT_TRUE(fs::exists(*SyncEngine::journalFileURL(kAccount)));
}

TEST_F(SyncExecutionTest, ServerWinsOverALocalEditButTheEditSurvivesAsAConflictCopy) {
    writeFile(server() / "notes.txt", "v1");
    syncOnce();
    // The server's text is longer, so the two edits differ in size as well as in content.
    writeFile(server() / "notes.txt", "server edit, longer");
    writeFile(drive() / "notes.txt", "local edit");

    const auto result = syncOnce();
    EXPECT_EQ(result.downloaded, 1);
    EXPECT_EQ(readFile(drive() / "notes.txt"), "server edit, longer");
    std::vector<fs::path> copies;
    for (const auto& item : fs::directory_iterator(drive()))
        if (item.path().filename().string().starts_with("notes (conflicted copy "))
            copies.push_back(item.path());
    ASSERT_EQ(copies.size(), 1u);
    // The copy's name keeps ".txt" after the conflict mark.
    EXPECT_EQ(copies[0].extension(), ".txt");
    EXPECT_EQ(readFile(copies[0]), "local edit");

    // A later run sends the copy to the server like any new file.
    syncOnce();
    EXPECT_EQ(readFile(server() / copies[0].filename()), "local edit");
}

TEST_F(SyncExecutionTest, ConflictCopyNamesKeepTheExtensionAndCount) {
    const auto when = std::chrono::system_clock::now();
    // The name splits at the last dot: "report.final" is the stem and ".pdf" stays at the end.
    const auto name = SyncEngine::conflictCopyName("report.final.pdf", when);
    EXPECT_TRUE(name.starts_with("report.final (conflicted copy 2")) << name;
    EXPECT_TRUE(name.ends_with(").pdf")) << name;
    // With no extension, a count of 2 appears just before the closing parenthesis.
    EXPECT_TRUE(SyncEngine::conflictCopyName("Makefile", when, 2).ends_with(" 2)"));
}

TEST_F(SyncExecutionTest, AFileEditedDuringItsDownloadIsNeitherReplacedNorCountedAsFailed) {
    writeFile(server() / "doc.txt", "v1");
    syncOnce();
    writeFile(server() / "doc.txt", "server v2");
    // The later time makes the server's version a clear change to download.
    setTime(server() / "doc.txt", 1'800'000'000);

    FolderRemoteClient::Hooks hooks;
    // The drive file changes after planning but before the download lands, so installing the
    // download would lose the edit.
    hooks.beforeDownload = [&](const std::string&) { writeFile(drive() / "doc.txt", "typed meanwhile"); };
    const auto result = syncOnce(hooks);
    EXPECT_EQ(readFile(drive() / "doc.txt"), "typed meanwhile");
    // The download is not installed, and it counts neither as downloaded nor as failed.
    EXPECT_EQ(result.downloaded, 0);
    EXPECT_EQ(result.failedFiles, 0);
    EXPECT_TRUE(hiddenLeftovers(drive()).empty());

    // Both sides changed since the journal: the next run keeps the edit as a conflict copy.
    syncOnce();
    // The server's version keeps the name.
    EXPECT_EQ(readFile(drive() / "doc.txt"), "server v2");
    bool copyKept = false;
    for (const auto& item : fs::directory_iterator(drive()))
        copyKept |= item.path().filename().string().find("conflicted copy") != std::string::npos &&
                    readFile(item.path()) == "typed meanwhile";
    EXPECT_TRUE(copyKept);
}

TEST_F(SyncExecutionTest, ADownloadLongerThanTheListingSaidIsCutOffAndNotInstalled) {
    writeFile(server() / "small.txt", "12345");
    UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
    FolderRemoteClient::Hooks hooks;
    hooks.beforeDownload = [&](const std::string&) {
        // Grows the server file to 1 MiB after it was listed at 5 bytes.
        writeFile(server() / "small.txt", std::string(1 << 20, 'x'));
    };

    const auto result = syncOnce(hooks);
    // The download is cut off and counted as failed; nothing is installed, and no temporary file
    // remains.
    EXPECT_EQ(result.failedFiles, 1);
    EXPECT_FALSE(fs::exists(drive() / "small.txt"));
    EXPECT_TRUE(hiddenLeftovers(drive()).empty());
    // The log line names the size the listing gave.
    EXPECT_NE(FPLog::read().find("more than the 5 bytes it listed"), std::string::npos);
}

// A server that lists no sizes: the files still arrive whole, and the next run has nothing to do.
TEST_F(SyncExecutionTest, FilesListedWithoutASizeDownloadWhole) {
    writeFile(server() / "unsized.txt", "twelve bytes");
    FolderRemoteClient::Hooks hooks;
    // Every file entry is rebuilt with size 0 and false in its last field; folders are left alone.
    hooks.afterList = [](RemoteListing& listing) {
        for (auto& entry : listing.entries)
            if (!entry.isDirectory)
                entry = {entry.path, 0, false, entry.mtime, false};
    };

    const auto first = syncOnce(hooks);
    EXPECT_EQ(first.downloaded, 1);
    EXPECT_EQ(first.failedFiles, 0);
    EXPECT_EQ(readFile(drive() / "unsized.txt"), "twelve bytes");
    FolderRemoteClient client(server(), hooks);
    // The plan uses the same hooks, so it also sees no sizes, and still finds nothing to do.
    EXPECT_EQ(plan(client).total(), 0u);
}

TEST_F(SyncExecutionTest, AFileEditedAfterTheListingIsNotDeletedAndGoesBackToTheServer) {
    writeFile(server() / "keep.txt", "v1");
    syncOnce();
    fs::remove(server() / "keep.txt");

    FolderRemoteClient client(server());
    const auto planned = plan(client);
    // The server deletion is planned while keep.txt is still unchanged on the drive.
    ASSERT_EQ(planned.localDeletions.size(), 1u);
    writeFile(drive() / "keep.txt", "edited after listing");
    // The edit made after the listing stops the deletion.
    execute(planned, client);
    EXPECT_EQ(readFile(drive() / "keep.txt"), "edited after listing");

    // The next run sends the edited file back, since the server no longer has it.
    syncOnce();
    EXPECT_EQ(readFile(server() / "keep.txt"), "edited after listing");
}

TEST_F(SyncExecutionTest, AFailedDownloadLeavesTheOldFileAndItsJournalEntry) {
    writeFile(server() / "big.bin", "old");
    syncOnce();
    writeFile(server() / "big.bin", "new and longer");
    setTime(server() / "big.bin", 1'800'000'000);
    // The journal as it stood before the failing run, to compare against afterwards.
    const auto before = journal();

    FolderRemoteClient::Hooks hooks;
    // Thrown after the data arrived, so a complete temporary file must be dropped rather than
    // installed.
    hooks.afterDownload = [](const std::string&) { throw Error("WebDAV", 507, "Insufficient Storage"); };
    const auto result = syncOnce(hooks);
    EXPECT_EQ(readFile(drive() / "big.bin"), "old");
    EXPECT_TRUE(hiddenLeftovers(drive()).empty());
    EXPECT_EQ(result.failedFiles, 1);
    EXPECT_EQ(result.userMessage, "1 file(s) failed. See Debug log.");
    ASSERT_EQ(result.failures.size(), 1u) << "the failed file is named with its reason";
    EXPECT_EQ(result.failures[0].path, "big.bin");
    EXPECT_NE(result.failures[0].reason.find("Insufficient Storage"), std::string::npos)
        << result.failures[0].reason;
    // The reason fits on one line.
    EXPECT_EQ(result.failures[0].reason.find('\n'), std::string::npos);
    // The 507 error is also collected as a remote storage issue.
    EXPECT_EQ(result.storageIssues, SyncStorageIssues{SyncStorageIssue::remoteDiskFull});
    ASSERT_TRUE(journal().find("big.bin"));
    // The failed file's journal entry is unchanged by the run.
    EXPECT_EQ(*journal().find("big.bin"), *before.find("big.bin"));
}

TEST_F(SyncExecutionTest, ADownloadShorterThanListedIsNotInstalled) {
    writeFile(server() / "cut.bin", std::string(1000, 'x'));
    FolderRemoteClient::Hooks hooks;
    // Cuts the temporary download file to 10 of its 1000 bytes after the data arrived and before
    // it is installed.
    hooks.afterDownload = [&](const std::string&) {
        for (const auto& item : fs::directory_iterator(drive()))
            if (item.path().filename().string().starts_with(".tarnwick-download-"))
                fs::resize_file(item.path(), 10);
    };
    const auto result = syncOnce(hooks);
    EXPECT_EQ(result.failedFiles, 1);
    EXPECT_FALSE(fs::exists(drive() / "cut.bin"));
    EXPECT_TRUE(hiddenLeftovers(drive()).empty());
}

TEST_F(SyncExecutionTest, SevenDownloadsRunThreeAtATimeAndNoConnectionWaitsForAnother) {
    for (int index = 0; index < 7; ++index)
        writeFile(server() / ("f" + std::to_string(index)), "data");
    std::mutex mutex;
    int active = 0, peak = 0;
    std::string slowPath;
    // Records true when a download begins and false when it ends.
    std::vector<std::pair<std::string, bool>> events; // path, started
    FolderRemoteClient::Hooks hooks;
    hooks.beforeDownload = [&](const std::string& path) {
        {
            std::lock_guard lock(mutex);
            // peak is the largest number of downloads in flight at once.
            peak = std::max(peak, ++active);
            events.emplace_back(path, true);
        }
        // The first planned download takes 400 ms and each of the others 30 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(path == slowPath ? 400 : 30));
    };
    hooks.afterDownload = [&](const std::string& path) {
        std::lock_guard lock(mutex);
        --active;
        events.emplace_back(path, false);
    };
    // A static counter shared by every FolderRemoteClient, reset so that only this run counts.
    FolderRemoteClient::overlappingUses = 0;
    FolderRemoteClient client(server(), hooks);
    extraHooks = hooks;
    const auto planned = plan(client);
    ASSERT_EQ(planned.downloads.size(), 7u);
    slowPath = planned.downloads[0].serverPath;
    const auto result = execute(planned, client);

    EXPECT_EQ(result.downloaded, 7);
    EXPECT_EQ(peak, 3);
    // Three at a time means the run's own client plus two extra connections.
    EXPECT_EQ(extraConnections, 2);
    EXPECT_EQ(FolderRemoteClient::overlappingUses, 0);
    // The other connections went on with their shares while the first download was slow.
    const auto position = [&](const std::string& path, bool started) {
        return std::find(events.begin(), events.end(), std::pair{path, started}) - events.begin();
    };
    const auto slowEnd = position(slowPath, false);
    // Downloads 4 and 5 start while the slow first download is still running.
    for (const std::size_t later : {4u, 5u})
        EXPECT_LT(position(planned.downloads[later].serverPath, true), slowEnd) << later;
}

TEST_F(SyncExecutionTest, DownloadsShareTheRunsConnectionWhenNoOtherCanBeOpened) {
    for (int index = 0; index < 4; ++index)
        writeFile(server() / ("f" + std::to_string(index)), "data");
    FolderRemoteClient::overlappingUses = 0;
    FolderRemoteClient client(server());
    auto planned = plan(client);
    SyncEngine::SyncExecutionContext context;
    context.syncBase = drive();
    context.accountId = kAccount;
    context.client = &client;
    // Every attempt to open another connection fails, so all four downloads go over the run's one
    // client with no overlapping use.
    context.openExtraConnection = []() -> std::unique_ptr<SyncRemoteClient> {
        throw Error("SFTP", -18, "Authentication failed");
    };
    context.progress = {[](std::int64_t, std::int64_t) {}, [] {}};
    EXPECT_EQ(SyncEngine::executePlan(planned, context).downloaded, 4);
    EXPECT_EQ(FolderRemoteClient::overlappingUses, 0);
}

TEST_F(SyncExecutionTest, UploadsRunThreeAtATimeAndAFailedOneKeepsItsOldEntry) {
    for (int index = 0; index < 7; ++index)
        writeFile(drive() / ("f" + std::to_string(index)), "old");
    ASSERT_EQ(syncOnce().uploaded, 7);
    for (int index = 0; index < 7; ++index)
        writeFile(drive() / ("f" + std::to_string(index)), "new " + std::to_string(index));

    std::mutex mutex;
    int active = 0, peak = 0;
    bool editedWhileSent = false;
    FolderRemoteClient::Hooks hooks;
    // Counts parallel uploads over the 30 ms sleep only; after it, f3 fails and f5 is rewritten
    // once while it is being sent.
    hooks.beforeUpload = [&](const std::string& path) {
        {
            std::lock_guard lock(mutex);
            peak = std::max(peak, ++active);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::lock_guard lock(mutex);
        // active is lowered before the throw, so a failed upload does not stay counted as in
        // flight.
        --active;
        if (path.ends_with("f3"))
            throw Error("SFTP", 3, "Permission denied");
        if (path.ends_with("f5") && !std::exchange(editedWhileSent, true))
            writeFile(drive() / "f5", "new 5, longer");
    };
    extraConnections = 0;
    FolderRemoteClient::overlappingUses = 0;
    const auto result = syncOnce(hooks);

    EXPECT_EQ(peak, 3);
    EXPECT_EQ(extraConnections, 2);
    EXPECT_EQ(FolderRemoteClient::overlappingUses, 0);
    // Six of seven: f3 failed, and f5, sent twice, counts once.
    EXPECT_EQ(result.uploaded, 6);
    EXPECT_EQ(result.failedFiles, 1);
    EXPECT_EQ(readFile(server() / "f3"), "old");
    EXPECT_EQ(readFile(server() / "f5"), "new 5, longer");
    // 3 is the length of "old": the failed upload keeps the entry loaded at the start of the run.
    EXPECT_EQ(journal().find("f3")->size, 3); // the entry as loaded
    // 13 is the length of "new 5, longer" and 5 of "new 6", so the entries hold what was last
    // sent.
    EXPECT_EQ(journal().find("f5")->size, 13);
    EXPECT_EQ(journal().find("f6")->size, 5);

    // The next run sends the failed file again rather than taking the server's older copy.
    const auto next = syncOnce();
    // Only f3 moves, and it moves up, because the server's copy still matches its journal entry
    // while the drive's copy changed.
    EXPECT_EQ(next.uploaded, 1);
    EXPECT_EQ(next.downloaded, 0);
    EXPECT_EQ(readFile(server() / "f3"), "new 3");
}

// A client that takes files in batches gets them so; a file that fails, vanishes or changes while it
// is sent ends as it would alone, and only the files that arrived are recorded.
TEST_F(SyncExecutionTest, ABatchWithAFailingFileTransfersAndRecordsOnlyItsSiblings) {
    for (int index = 0; index < 10; ++index)
        writeFile(drive() / ("up" + std::to_string(index)), "local " + std::to_string(index));
    for (int index = 0; index < 6; ++index)
        writeFile(server() / ("down" + std::to_string(index)), "remote " + std::to_string(index));
    std::mutex mutex;
    std::vector<std::size_t> batches;
    bool editedWhileSent = false;
    FolderRemoteClient::Hooks hooks;
    // The client takes up to four files in each batch call.
    hooks.filesPerBatch = 4;
    // up5 vanishes once the batch holding it begins.
    hooks.onBatch = [&](const std::vector<std::string>& paths) {
        std::lock_guard lock(mutex);
        batches.push_back(paths.size());
        // A file of the batch vanishes after it was read for sending and before its turn.
        if (std::find(paths.begin(), paths.end(), "up5") != paths.end())
            fs::remove(drive() / "up5");
    };
    // up3 fails within its batch, and up7 is rewritten once while it is being sent.
    hooks.beforeUpload = [&](const std::string& path) {
        if (path.ends_with("up3"))
            throw Error("FTPS", 50, "curl failed (25): < 553 Could not create file.");
        std::lock_guard lock(mutex);
        if (path.ends_with("up7") && !std::exchange(editedWhileSent, true))
            writeFile(drive() / "up7", "local 7, edited");
    };
    hooks.beforeDownload = [](const std::string& path) {
        if (path.ends_with("down2"))
            throw Error("FTPS", 50, "curl exit 78");
    };
    FolderRemoteClient::overlappingUses = 0;
    const auto result = syncOnce(hooks);

    EXPECT_EQ(FolderRemoteClient::overlappingUses, 0);
    // 8 uploads are 10 less up3 and up5, 5 downloads are 6 less down2, and those three files make
    // the 3 failures.
    EXPECT_EQ(result.uploaded, 8);
    EXPECT_EQ(result.downloaded, 5);
    EXPECT_EQ(result.failedFiles, 3);
    EXPECT_EQ(filesBelow(server()),
              (std::vector<std::string>{"down0", "down1", "down2", "down3", "down4", "down5", "up0", "up1",
                                        "up2", "up4", "up6", "up7", "up8", "up9"}));
    // up7 arrives in its edited form.
    EXPECT_EQ(readFile(server() / "up7"), "local 7, edited");
    EXPECT_FALSE(fs::exists(drive() / "down2"));
    EXPECT_TRUE(hiddenLeftovers(drive()).empty());
    const auto recorded = journal();
    // Files that failed or vanished get no journal entry.
    for (const auto* path : {"up3", "up5", "down2"})
        EXPECT_FALSE(recorded.find(path)) << path;
    for (const auto* path : {"up0", "up4", "up9", "down0", "down5"})
        EXPECT_TRUE(recorded.find(path)) << path;
    // 15 is the length of "local 7, edited".
    EXPECT_EQ(recorded.find("up7")->size, 15);
    // Downloads and uploads went in batches of up to four; the edited file went again on its own.
    EXPECT_EQ(*std::max_element(batches.begin(), batches.end()), 4u);
    // Exactly one batch held one file: up7, sent again on its own.
    EXPECT_EQ(std::count(batches.begin(), batches.end(), 1u), 1);

    // Server deletions go in batches too: a refused one keeps its entry, the others are gone.
    writeFile(server() / "locked/kept", "k");
    ASSERT_EQ(syncOnce().downloaded, 2); // the one that failed, and the new one
    batches.clear();
    for (const auto* path : {"up0", "up1", "up2", "down0", "down1", "locked/kept"})
        fs::remove(drive() / path);
    // Read and search only, so nothing can be removed from locked on the server.
    fs::permissions(server() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Six server deletions go out in batches of four and two, and the one in locked is refused.
    const auto deleting = syncOnce(hooks);
    // Write access is given back so the temporary folder can be removed later.
    fs::permissions(server() / "locked", fs::perms::owner_all);
    EXPECT_EQ(deleting.deletedOnServer, 5);
    EXPECT_EQ(batches, (std::vector<std::size_t>{4, 2}));
    EXPECT_TRUE(fs::exists(server() / "locked/kept"));
    // The refused deletion keeps its journal entry, while the deleted files lose theirs.
    EXPECT_TRUE(journal().find("locked/kept"));
    EXPECT_FALSE(journal().find("up0"));
    EXPECT_FALSE(fs::exists(server() / "down1"));
}

// A few files for a client that takes many at once still spread over the run's three connections.
TEST_F(SyncExecutionTest, AFewFilesSpreadOverTheConnectionsInsteadOfOneBatch) {
    for (int index = 0; index < 7; ++index)
        writeFile(drive() / ("up" + std::to_string(index)), "local " + std::to_string(index));
    std::mutex mutex;
    std::vector<std::size_t> batches;
    FolderRemoteClient::Hooks hooks;
    hooks.filesPerBatch = 50;
    hooks.onBatch = [&](const std::vector<std::string>& paths) {
        std::lock_guard lock(mutex);
        batches.push_back(paths.size());
    };

    EXPECT_EQ(syncOnce(hooks).uploaded, 7);

    std::sort(batches.begin(), batches.end());
    // Seven files over three connections go as 3, 3 and 1, rather than as one batch of seven.
    EXPECT_EQ(batches, (std::vector<std::size_t>{1, 3, 3}));
}

TEST_F(SyncExecutionTest, AnUploadWhoseSourceChangesWhileSentIsSentAgain) {
    writeFile(drive() / "growing.log", "line 1\n");
    int uploads = 0;
    FolderRemoteClient::Hooks hooks;
    hooks.beforeUpload = [&](const std::string&) {
        // Only the first send changes the file, so the second send matches what is on the drive.
        if (++uploads == 1) {
            writeFile(drive() / "growing.log", "line 1\nline 2\n");
        }
    };
    const auto result = syncOnce(hooks);
    // The hook ran twice, yet the file counts as one upload.
    EXPECT_EQ(uploads, 2);
    EXPECT_EQ(result.uploaded, 1);
    EXPECT_EQ(readFile(server() / "growing.log"), "line 1\nline 2\n");
    ASSERT_TRUE(journal().find("growing.log"));
    // 14 bytes is the length of both lines, so the entry records the version that was sent again.
    EXPECT_EQ(journal().find("growing.log")->size, 14);
}

TEST_F(SyncExecutionTest, DownloadsNeverWriteThroughALinkedFolder) {
    const TemporaryFolder outside;
    fs::create_directory_symlink(outside.path(), drive() / "linked");
    writeFile(server() / "linked/x.txt", "payload");
    // A hand-made plan with one download to linked/x.txt, where linked is a link to a folder
    // outside the drive.
    SyncPlan planned;
    planned.downloads.push_back(
        {"linked/x.txt", "linked/x.txt", false, {7, std::nullopt}, std::nullopt, std::nullopt, false});
    FolderRemoteClient client(server());
    const auto result = execute(planned, client);
    EXPECT_EQ(result.failedFiles, 1);
    // The download fails, and nothing is written through the link.
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(SyncExecutionTest, ASecureDownloadWithoutAKeyWritesNothingAndCountsOneFailure) {
    writeFile(server() / ".@TarnVault/secret.txt", std::string(64, 'e'));
    // Secure folder is turned on with no key to decrypt with.
    const auto result = syncOnce({}, true);
    EXPECT_EQ(result.failedFiles, 1);
    EXPECT_EQ(result.userMessage, "1 file(s) failed. See Debug log.");
    // Nothing is written at the drive's @TarnVault path for the server's .@TarnVault file.
    EXPECT_FALSE(fs::exists(drive() / "@TarnVault/secret.txt"));
}

} // namespace
} // namespace tarnwick::test
