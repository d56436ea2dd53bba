/*
 * Tests how sync errors are judged to mean a full disk, and the alerts shown about it. A table of
 * errors, each paired with the issue it should give, runs through SyncStorageErrorDetector's
 * classify and its two yes-or-no checks, which must agree. StorageIssueCollector is fed from
 * several threads and must hold each issue once. DiskFullAlerts runs on a clock the test moves by
 * hand, and SyncDiskFullAlert is called from another thread to show that the alert waits for the
 * main loop.
 */
#include "platform/EventLoop.h"
#include "remote/RemoteErrors.h"
#include "remote/sftp/SftpErrors.h"
#include "remote/webdav/WebDAVErrors.h"
#include "sync/StorageIssueCollector.h"
#include "sync/SyncDiskFullAlert.h"
#include "sync/SyncStorageErrorDetector.h"

#include <gtest/gtest.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <thread>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

struct ClassificationCase {
    const char* name;
    Error error;
    std::optional<SyncStorageIssue> expected;
};

// Puts the cause one level under an SFTP upload error, so a match must come from walking the
// chain.
Error wrapped(const Error& cause) {
    return Error("SFTP", 4, "Upload failed", cause);
}

// The rows fix the rules. POSIX code 28 means the local disk, but the same code elsewhere means
// nothing, and a local match wins over remote text. The clients' own errors for 507 and SFTP
// statuses 14 and 15 count as remote, while 500 and status 3 do not. Texts such as "Insufficient
// Storage", "507", "552" and "quota" count only in the domains the rows show.
std::vector<ClassificationCase> classificationCases() {
    const Error noSpace("POSIX", 28, "write /drive/a: No space left on device");
    return {
        {"posix no space", noSpace, SyncStorageIssue::localDiskFull},
        {"code 28 in another domain", Error("FTPS", 28, "curl failed"), std::nullopt},
        {"no space one level down", wrapped(noSpace), SyncStorageIssue::localDiskFull},
        {"no space nine levels down",
         [&] {
             // Nine wrappers over noSpace make a chain of ten errors, which is still found; the
             // next case adds a tenth wrapper, eleven errors in all, and is not found.
             Error error = noSpace;
             for (int level = 0; level < 9; ++level)
                 error = Error("Tarnwick", level, "level", error);
             return error;
         }(),
         SyncStorageIssue::localDiskFull},
        {"no space ten levels down is too deep",
         [&] {
             Error error = noSpace;
             for (int level = 0; level < 10; ++level)
                 error = Error("Tarnwick", level, "level", error);
             return error;
         }(),
         std::nullopt},
        {"local full wins over a quota text", Error("POSIX", 28, "quota exceeded: SFTP upload"),
         SyncStorageIssue::localDiskFull},
        // The errors the clients themselves build for a full server.
        {"webdav PUT 507", webdav::requestFailed("PUT", 507), SyncStorageIssue::remoteDiskFull},
        {"webdav PUT 500", webdav::requestFailed("PUT", 500), std::nullopt},
        {"sftp status 14 (no space)",
         sftp_errors::withServerStatus(LIBSSH2_ERROR_SFTP_PROTOCOL, "Unable to write",
                                       LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM),
         SyncStorageIssue::remoteDiskFull},
        {"sftp status 15 (quota)",
         sftp_errors::withServerStatus(LIBSSH2_ERROR_SFTP_PROTOCOL, "Unable to write",
                                       LIBSSH2_FX_QUOTA_EXCEEDED),
         SyncStorageIssue::remoteDiskFull},
        {"sftp status 3 (permission)",
         sftp_errors::withServerStatus(LIBSSH2_ERROR_SFTP_PROTOCOL, "Unable to open",
                                       LIBSSH2_FX_PERMISSION_DENIED),
         std::nullopt},
        {"a client failure wrapped by the engine",
         Error("Tarnwick", 1, "Upload failed", webdav::requestFailed("PUT", 507)),
         SyncStorageIssue::remoteDiskFull},
        {"webdav 500 mentioning insufficient storage", Error("WebDAV", 500, "Insufficient Storage"),
         SyncStorageIssue::remoteDiskFull},
        {"507 in a cause's text", wrapped(Error("HTTP", 1, "507 Insufficient Storage")),
         SyncStorageIssue::remoteDiskFull},
        {"ftps 552 reply", Error("FTPS", 50, "curl: (25) Upload failed: 552 Transfer aborted"),
         SyncStorageIssue::remoteDiskFull},
        {"ftps quota in the cause", Error("FTPS", 50, "upload failed", Error("FTP", 1, "Disk quota reached")),
         SyncStorageIssue::remoteDiskFull},
        {"sftp error quoting 552", Error("SFTP", 4, "Upload failed: 552 Transfer aborted"), std::nullopt},
        {"sftp marker in another domain's text", Error("SSH", 1, "sftp write: quota exceeded"),
         SyncStorageIssue::remoteDiskFull},
        {"quota text without sftp", Error("SSH", 1, "quota exceeded"), std::nullopt},
        {"unrelated failure", Error("Tarnwick", 1, "Not connected"), std::nullopt},
        {"empty error", Error("", 0, ""), std::nullopt},
    };
}

} // namespace

TEST(StorageErrorDetector, ClassifiesTheErrorChain) {
    for (const auto& entry : classificationCases()) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(SyncStorageErrorDetector::classify(entry.error), entry.expected);
        // The two checks must give the same answer as classify for every row.
        const bool local = SyncStorageErrorDetector::isLocalDiskFull(entry.error);
        EXPECT_EQ(local, entry.expected == SyncStorageIssue::localDiskFull);
        EXPECT_EQ(SyncStorageErrorDetector::isRemoteDiskFull(entry.error),
                  entry.expected == SyncStorageIssue::remoteDiskFull);
    }
}

TEST(StorageIssueCollector, CollectsIssuesFromConcurrentTransfers) {
    // Two threads record a no-space error and two an unrelated one; the result must hold
    // localDiskFull once and no remote issue.
    StorageIssueCollector collector;
    std::vector<std::thread> transfers;
    for (int index = 0; index < 4; ++index)
        transfers.emplace_back([&, index] {
            collector.record(index % 2 == 0 ? Error("POSIX", 28, "No space left on device")
                                            : Error("Tarnwick", 1, "Not connected"));
        });
    for (auto& transfer : transfers)
        transfer.join();
    EXPECT_EQ(collector.issues(), SyncStorageIssues{SyncStorageIssue::localDiskFull});
    // A later remote error adds to the set rather than replacing it.
    collector.record(Error("WebDAV", 507, "Insufficient Storage"));
    EXPECT_EQ(collector.issues(),
              (SyncStorageIssues{SyncStorageIssue::localDiskFull, SyncStorageIssue::remoteDiskFull}));
}

class DiskFullAlertsTest : public ::testing::Test {
protected:
    // Starts at the clock's epoch; the alerts read it through the lambda, so a test moves time by
    // changing this field.
    DiskFullAlerts::Clock::time_point now{};
    DiskFullAlerts alerts{[this] { return now; }};
    std::vector<std::string> shownTitles;
    StorageAlertPresenter presenter = [this](const StorageAlert& alert) {
        shownTitles.push_back(alert.title);
    };

    // Each call stands for the end of one run, with the issues that run collected.
    void endRun(const SyncStorageIssues& issues) { alerts.presentOnMainThread(issues, presenter); }
};

TEST_F(DiskFullAlertsTest, ShowsLocalBeforeServerAlert) {
    // The remote issue is given first, yet the local alert still comes first.
    endRun({SyncStorageIssue::remoteDiskFull, SyncStorageIssue::localDiskFull});
    EXPECT_EQ(shownTitles, (std::vector<std::string>{"Not enough disk space", "Server storage full"}));
}

// At 0 s the empty set shows nothing and starts no wait, and the remote alert is shown. At 44 s
// the local one is dropped. At 45 s it is shown, 45 seconds after the last alert shown.
TEST_F(DiskFullAlertsTest, ShowsAtMostOncePer45Seconds) {
    endRun({});
    endRun({SyncStorageIssue::remoteDiskFull}); // an empty set did not start the interval
    now += 44s;
    endRun({SyncStorageIssue::localDiskFull}); // dropped, not queued
    now += 1s;
    endRun({SyncStorageIssue::localDiskFull});
    EXPECT_EQ(shownTitles, (std::vector<std::string>{"Server storage full", "Not enough disk space"}));
}

// The presenter runs on the main loop, and presentIfNeeded returns on its own thread before
// anything is shown.
TEST(SyncDiskFullAlert, PresentsOnTheMainThreadFromAnyThread) {
    EventLoop loop;
    MainQueue::install(&loop);
    std::vector<StorageAlert> shown;
    bool onMainThread = true;
    SyncDiskFullAlert::setPresenter([&](const StorageAlert& alert) {
        onMainThread = onMainThread && loop.isMainThread();
        shown.push_back(alert);
    });
    std::thread([] { SyncDiskFullAlert::presentIfNeeded({SyncStorageIssue::localDiskFull}); }).join();
    EXPECT_TRUE(shown.empty()); // returned at once; the alert waits for the main thread
    loop.runUntilIdle();
    // Both are reset so that later tests see no presenter and no installed main queue.
    SyncDiskFullAlert::setPresenter(nullptr);
    MainQueue::install(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(shown[0].text, localDiskFullAlert().text);
}
