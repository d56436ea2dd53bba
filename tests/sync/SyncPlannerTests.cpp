/*
 * Checks how SyncEngine::planSync turns three views of a tree into a sync plan. The three views
 * are the server listing, the drive listing and the journal of the last synced state. The plan
 * holds downloads, uploads, local and remote deletions, kept journal entries and log lines. Sides
 * builds the three views through chained calls and runs the planner, and outcomeOf, keptEntry and
 * logged read the result back. A table drives one path through each decision rule, and the
 * remaining tests cover action fields, entity tags, minute-precision times, unknown sizes, path
 * clean-up, unlistable subtrees and the listing dump.
 */
#include "sync/SyncPlanner.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

using State = std::optional<JournalEntry>;
// Lets table rows write none both for a path absent on one side and for an unknown time inside a
// JournalEntry.
constexpr std::nullopt_t none = std::nullopt;

// Builds a file (not folder) listing entry from a state's size and time, with every other member
// left at its default.
RemoteListingEntry fileEntry(std::string path, const JournalEntry& state) {
    return {std::move(path), state.size, false, state.mtime};
}

// The three views of the tree, written as path → state.
struct Sides {
    RemoteListing remote;
    LocalListing local;
    Journal journal;

    // Each builder returns *this, so one expression can add paths to any side in any order.
    Sides& onServer(std::string path, JournalEntry state) {
        remote.entries.push_back(fileEntry(std::move(path), state));
        return *this;
    }
    // The server's entity tag for the entry added last.
    Sides& tagged(std::string etag) {
        // Writes to the last remote entry, so it must follow an onServer call.
        remote.entries.back().etag = std::move(etag);
        return *this;
    }
    Sides& onDrive(std::string path, JournalEntry state) {
        // The drive entry wraps the same listing entry with its second member left empty.
        local.entries.push_back({fileEntry(std::move(path), state), {}});
        return *this;
    }
    Sides& inJournal(std::string path, JournalEntry state) {
        // A repeated path replaces the earlier journal state rather than adding a second one.
        journal.insertOrAssign(path, state);
        return *this;
    }
    // The secure folder takes part unless a test passes false.
    SyncPlan plan(bool secureFolderEnabled = true) const {
        return SyncEngine::planSync(remote, local, journal, secureFolderEnabled);
    }
};

// Which list of the plan holds the path: "download", "download+copy", "upload", "deleteLocal",
// "deleteRemote", "keep" (kept journal entry only) or "none".
std::string outcomeOf(const SyncPlan& plan, const std::string& path) {
    // Generic so one helper serves every action list whose items have a path member.
    const auto has = [&](const auto& list) {
        return std::any_of(list.begin(), list.end(), [&](const auto& item) { return item.path == path; });
    };
    // Downloads are searched first because they alone tell a plain download from one that keeps
    // the local file as a conflict copy. A path in several lists reports the first list that names
    // it.
    for (const auto& download : plan.downloads)
        if (download.path == path)
            return download.keepLocalAsConflictCopy ? "download+copy" : "download";
    if (has(plan.uploads))
        return "upload";
    if (has(plan.localDeletions))
        return "deleteLocal";
    if (has(plan.remoteDeletions))
        return "deleteRemote";
    // "none" means the path has no action and its journal entry is dropped from the next journal.
    return plan.keptEntries.contains(path) ? "keep" : "none";
}

// Returns nullopt when the plan keeps no entry for the path, so comparing with an expected entry
// also checks that it is kept.
std::optional<JournalEntry> keptEntry(const SyncPlan& plan, std::string_view path) {
    const auto* entry = plan.keptEntries.find(path);
    return entry ? std::optional(*entry) : std::nullopt;
}

// Matches a whole log line exactly, prefix included.
bool logged(const SyncPlan& plan, const std::string& line) {
    return std::find(plan.logLines.begin(), plan.logLines.end(), line) != plan.logLines.end();
}

// One row of the decision table: the states of one path in the journal, on the drive and on the
// server, and what the plan must do with it.
struct DecisionCase {
    const char* what;
    bool secure;
    // An absent state means the path is missing from that view, e.g. journal none, local {5, 100},
    // remote none means the file exists only on the drive.
    State journal, local, remote;
    const char* outcome;
    State kept;          // the next journal's entry for the path when the outcome is "keep"
    const char* logLine; // after "[Sync] ", with <p> for the quoted path; "" = no decision line
};

// The decision tables, one row per rule and the edge cases around sizes and times.
const DecisionCase kDecisionCases[] = {
    // First run (no journal).
    {"only on the server", false, none, none, JournalEntry{5, 100}, "download", none, ""},
    {"only on the drive", false, none, JournalEntry{5, 100}, none, "upload", none, ""},
    {"equal on both", false, none, JournalEntry{5, 100}, JournalEntry{5, 100}, "keep", JournalEntry{5, 100},
     ""},
    {"equal size, local time unknown", false, none, JournalEntry{5, none}, JournalEntry{5, 100}, "keep",
     JournalEntry{5, 100}, ""},
    {"equal size, server time unknown", false, none, JournalEntry{5, 100}, JournalEntry{5, none}, "keep",
     JournalEntry{5, none}, ""},
    {"empty local file, no times", false, none, JournalEntry{0, none}, JournalEntry{7, none}, "keep",
     JournalEntry{7, none}, ""},
    {"different sizes", false, none, JournalEntry{5, 100}, JournalEntry{6, 100}, "download+copy", none,
     "path=<p> on both but different \u2013 server wins (download)"},
    {"different times", false, none, JournalEntry{5, 100}, JournalEntry{5, 101}, "download+copy", none,
     "path=<p> on both but different \u2013 server wins (download)"},
    {"secure, equal times, sizes differ", true, none, JournalEntry{5, 100}, JournalEntry{61, 100}, "keep",
     JournalEntry{5, 100}, ""},
    {"secure, one time unknown", true, none, JournalEntry{5, 100}, JournalEntry{61, none}, "download+copy",
     none, "path=<p> on both but different \u2013 server wins (download)"},
    // With a journal entry.
    {"deleted on both", false, JournalEntry{5, 100}, none, none, "none", none,
     "both deleted path=<p> \u2192 drop from journal"},
    {"deleted locally", false, JournalEntry{5, 100}, none, JournalEntry{5, 100}, "deleteRemote", none,
     "user deleted path=<p> \u2192 delete on server"},
    {"secure, deleted locally", true, JournalEntry{5, 100}, none, JournalEntry{61, 100}, "download", none,
     "secure folder path=<p> deleted locally \u2192 restore from server"},
    {"deleted on the server", false, JournalEntry{5, 100}, JournalEntry{5, 100}, none, "deleteLocal", none,
     "server deleted path=<p> \u2192 delete locally"},
    // An edit outweighs a deletion on the other side, so neither is lost.
    {"deleted on the server, edited locally", false, JournalEntry{5, 100}, JournalEntry{5, 200}, none,
     "upload", none, "server deleted path=<p> but it changed locally \u2192 upload"},
    {"deleted locally, changed on the server", false, JournalEntry{5, 100}, none, JournalEntry{7, 100},
     "download", none, "user deleted path=<p> but it changed on server \u2192 download"},
    {"secure, deleted on the server, edited locally", true, JournalEntry{5, 100}, JournalEntry{6, 100}, none,
     "upload", none, "server deleted path=<p> but it changed locally \u2192 upload"},
    {"secure, deleted on the server", true, JournalEntry{5, 100}, JournalEntry{5, 100}, none, "deleteLocal",
     none, "server deleted path=<p> \u2192 delete locally"},
    {"edited locally", false, JournalEntry{5, 100}, JournalEntry{9, 200}, JournalEntry{5, 100}, "upload",
     none, ""},
    {"edited locally, same size", false, JournalEntry{5, 100}, JournalEntry{5, 200}, JournalEntry{5, 100},
     "upload", none, ""},
    {"same size, local time unknown", false, JournalEntry{5, 100}, JournalEntry{5, none},
     JournalEntry{5, 100}, "keep", JournalEntry{5, 100}, ""},
    {"same size, journal time unknown", false, JournalEntry{5, none}, JournalEntry{5, 200},
     JournalEntry{5, 100}, "keep", JournalEntry{5, none}, ""},
    {"zero size and no times", false, JournalEntry{8, none}, JournalEntry{0, none}, JournalEntry{8, none},
     "keep", JournalEntry{8, none}, ""},
    {"changed on the server", false, JournalEntry{5, 100}, JournalEntry{5, 100}, JournalEntry{6, 300},
     "download", none, ""},
    {"changed on both", false, JournalEntry{5, 100}, JournalEntry{9, 200}, JournalEntry{6, 300},
     "download+copy", none, "conflict path=<p> \u2013 server wins (download)"},
    {"unchanged", false, JournalEntry{5, 100}, JournalEntry{5, 100}, JournalEntry{5, 100}, "keep",
     JournalEntry{5, 100}, ""},
    {"secure, server size differs only", true, JournalEntry{5, 100}, JournalEntry{5, 100},
     JournalEntry{61, 100}, "keep", JournalEntry{5, 100}, ""},
    {"secure, server time now unknown", true, JournalEntry{5, 100}, JournalEntry{5, 100},
     JournalEntry{61, none}, "download", none, ""},
    {"secure, both times unknown", true, JournalEntry{5, none}, JournalEntry{5, none}, JournalEntry{61, none},
     "keep", JournalEntry{5, none}, ""},
};

// Turns a table log line into the planner's form. For example, "both deleted path=<p> …" with
// docs/f.txt becomes "[Sync] both deleted path=\"docs/f.txt\" …". Only called with lines that
// contain <p>.
std::string withPath(std::string line, const std::string& path) {
    const auto at = line.find("<p>");
    return "[Sync] " + line.replace(at, 3, "\"" + path + "\"");
}

} // namespace

// Runs every table row against a fresh Sides holding a single path.
TEST(SyncPlanner, DecidesEachPathByTheTables) {
    for (const auto& item : kDecisionCases) {
        SCOPED_TRACE(item.what);
        // Secure rows use the drive name under the secure folder, while the server lists it with a
        // leading dot, so each of these rows also checks that the planner maps one name to the
        // other.
        const std::string path = item.secure ? "@TarnVault/docs/f.txt" : "docs/f.txt";
        const std::string serverPath = item.secure ? ".@TarnVault/docs/f.txt" : "docs/f.txt";
        Sides sides;
        // A side gets the path only when the row gives it a state there.
        if (item.journal)
            sides.inJournal(path, *item.journal);
        if (item.local)
            sides.onDrive(path, *item.local);
        if (item.remote)
            sides.onServer(serverPath, *item.remote);

        // Always planned with the secure folder enabled; item.secure only picks the path.
        const auto plan = sides.plan();

        EXPECT_EQ(outcomeOf(plan, path), item.outcome);
        // Every outcome other than keep and none is exactly one action in the plan.
        EXPECT_EQ(plan.total(),
                  std::string(item.outcome) == "keep" || std::string(item.outcome) == "none" ? 0u : 1u);
        if (item.kept) {
            EXPECT_EQ(keptEntry(plan, path), *item.kept);
        }
        // An empty logLine leaves only the counts line and the plan summary line, so any extra
        // line means a decision was logged.
        if (*item.logLine)
            EXPECT_TRUE(logged(plan, withPath(item.logLine, path))) << withPath(item.logLine, path);
        else
            EXPECT_EQ(plan.logLines.size(), 2u) << "only the count and plan lines";
    }
}

// One path per action kind, so each action's fields can be checked on their own.
TEST(SyncPlanner, ActionsCarryWhatExecutionNeeds) {
    // c.bin changed only on the server, so it is a secure download. new.txt exists only on the
    // drive, so it is uploaded. gone.txt is missing from the drive, so it is deleted on the
    // server. dropped.txt is missing from the server, so it is deleted locally.
    const auto plan = Sides()
                          .inJournal("@TarnVault/c.bin", {4, 10})
                          .onDrive("@TarnVault/c.bin", {4, 10})
                          .onServer(".@TarnVault/c.bin", {60, 20})
                          .onDrive("new.txt", {3, 30})
                          .inJournal("gone.txt", {2, 40})
                          .onServer("gone.txt", {2, 40})
                          .inJournal("dropped.txt", {1, 50})
                          .onDrive("dropped.txt", {1, 50})
                          .plan();

    ASSERT_EQ(plan.downloads.size(), 1u);
    // The download carries both names, the secure flag, the server state {60, 20} and the two
    // unchanged states {4, 10}.
    EXPECT_EQ(plan.downloads[0], (PlannedDownload{"@TarnVault/c.bin",
                                                  ".@TarnVault/c.bin",
                                                  true,
                                                  {60, 20},
                                                  JournalEntry{4, 10},
                                                  JournalEntry{4, 10},
                                                  false}));
    ASSERT_EQ(plan.uploads.size(), 1u);
    // A first upload has no server or journal state to carry.
    EXPECT_EQ(plan.uploads[0], (PlannedUpload{"new.txt", "new.txt", false, {3, 30}, none, none}));
    ASSERT_EQ(plan.remoteDeletions.size(), 1u);
    EXPECT_EQ(plan.remoteDeletions[0], (PlannedRemoteDeletion{"gone.txt", "gone.txt", {2, 40}}));
    ASSERT_EQ(plan.localDeletions.size(), 1u);
    EXPECT_EQ(plan.localDeletions[0], (PlannedLocalDeletion{"dropped.txt", {1, 50}}));
    EXPECT_EQ(plan.total(), 4u);
    // Three files on the drive (c.bin, new.txt, dropped.txt), two on the server and three in the
    // journal.
    EXPECT_TRUE(logged(plan, "[Sync] localFiles=3 remoteFiles=2 journalFiles=3"));
    // The summary line comes last.
    EXPECT_EQ(plan.logLines.back(), "[Sync] plan: download=1 upload=1 deleteLocal=1 deleteRemote=1");
}

// The server's entity tag of the file as listed goes with the upload that replaces it and the deletion
// that removes it, so that the server can refuse to write over another version.
TEST(SyncPlanner, ReplacementsAndDeletionsCarryTheListedEntityTag) {
    // edited.txt changed only on the drive, so its upload replaces the server copy tagged "e".
    // gone.txt was removed from the drive, so its server deletion carries the weak tag W/"g".
    const auto plan = Sides()
                          .inJournal("edited.txt", {5, 60})
                          .onDrive("edited.txt", {6, 61})
                          .onServer("edited.txt", {5, 60})
                          .tagged("\"e\"")
                          .inJournal("gone.txt", {2, 40})
                          .onServer("gone.txt", {2, 40})
                          .tagged("W/\"g\"")
                          .plan();

    ASSERT_EQ(plan.uploads.size(), 1u);
    // The upload keeps the server state as listed, which is the version it expects to replace.
    EXPECT_EQ(plan.uploads[0].remote, (JournalEntry{5, 60}));
    EXPECT_EQ(plan.uploads[0].remoteETag, "\"e\"");
    ASSERT_EQ(plan.remoteDeletions.size(), 1u);
    EXPECT_EQ(plan.remoteDeletions[0].remoteETag, "W/\"g\"");
}

// A listing in minutes (FTP's LIST) tells times of one minute apart from no others: a time the journal
// has to the second (an upload's MDTM) is no change within its minute, nor is a drive file's second
// within the listed minute; an upload's check before the rename compares in that minute too.
TEST(SyncPlanner, AListingInMinutesComparesTimesInMinutes) {
    // A multiple of 60, so minute + 17 and minute fall in the same minute.
    constexpr std::int64_t minute = 1'800'000'000; // a whole minute
    // uploaded.txt has its journal second (minute + 17) inside the listed minute, so it is kept.
    // edited later.txt is listed one minute on, so it is downloaded. on both.txt has no journal
    // and its drive second lies inside the listed minute, so it is kept. sent.txt changed size on
    // the drive, so it is uploaded.
    Sides sides = Sides()
                      .inJournal("uploaded.txt", {5, minute + 17})
                      .onDrive("uploaded.txt", {5, minute + 17})
                      .onServer("uploaded.txt", {5, minute})
                      .inJournal("edited later.txt", {5, minute + 17})
                      .onDrive("edited later.txt", {5, minute + 17})
                      .onServer("edited later.txt", {5, minute + 60})
                      .onDrive("on both.txt", {3, minute + 42})
                      .onServer("on both.txt", {3, minute})
                      .inJournal("sent.txt", {4, minute + 1})
                      .onDrive("sent.txt", {9, minute + 90})
                      .onServer("sent.txt", {4, minute});
    // The minute precision is set only on entries added so far, so told.txt, added afterwards,
    // keeps second precision, and 17 against 18 reads as a server change.
    sides.remote.timePrecisionSeconds = 60;
    for (auto& entry : sides.remote.entries)
        entry.timePrecisionSeconds = 60;
    // A file MDTM told to the second compares to the second.
    sides.inJournal("told.txt", {5, minute + 17})
        .onDrive("told.txt", {5, minute + 17})
        .onServer("told.txt", {5, minute + 18});
    const auto plan = sides.plan();

    EXPECT_EQ(outcomeOf(plan, "uploaded.txt"), "keep");
    EXPECT_EQ(outcomeOf(plan, "edited later.txt"), "download");
    EXPECT_EQ(outcomeOf(plan, "on both.txt"), "keep");
    EXPECT_EQ(outcomeOf(plan, "told.txt"), "download");
    ASSERT_EQ(outcomeOf(plan, "sent.txt"), "upload");
    // sent.txt is the only upload, and it carries the minute precision for the check made before
    // the rename.
    EXPECT_EQ(plan.uploads[0].remoteTimePrecision, 60);
}

// A size the server did not tell is no size of 0: it neither differs from the journal's nor limits
// the download.
TEST(SyncPlanner, AnUnknownServerSizeComparesAsUnknown) {
    // The fifth listing member is false for an untold size and true for a known size of 0.
    // same.txt, with an untold size but the journal's time, reads as unchanged.
    Sides sides = Sides().inJournal("same.txt", {5, 10}).onDrive("same.txt", {5, 10});
    sides.remote.entries.push_back({"same.txt", 0, false, 10, false});
    sides.remote.entries.push_back({"new.txt", 0, false, 20, false});
    sides.remote.entries.push_back({"empty.txt", 0, false, 30, true});
    const auto plan = sides.plan();
    // Downloads follow listing order. new.txt's size stays negative instead of becoming 0, while
    // empty.txt's known 0 is kept.
    ASSERT_EQ(plan.downloads.size(), 2u);
    EXPECT_EQ(plan.downloads[0].path, "new.txt");
    EXPECT_LT(plan.downloads[0].remote.size, 0);
    EXPECT_EQ(plan.downloads[1].path, "empty.txt");
    EXPECT_EQ(plan.downloads[1].remote.size, 0);
    // An untold size is never taken as a local edit to upload or as a reason to delete on the
    // server.
    EXPECT_TRUE(plan.remoteDeletions.empty() && plan.uploads.empty());
}

// With the secure folder off, the server's dotted folder and its file, the drive's b and the
// journal's c all take no part. plain.txt still downloads.
TEST(SyncPlanner, IgnoresTheSecureFolderCompletelyWhenItIsOff) {
    const auto plan = Sides()
                          .onServer(".@TarnVault/a", {5, 1})
                          .onServer(".@TarnVault", {0, none})
                          .onDrive("@TarnVault/b", {5, 1})
                          .inJournal("@TarnVault/c", {5, 1})
                          .onDrive("@TarnVault/c", {5, 1})
                          .onServer("plain.txt", {1, 1})
                          .plan(false);

    EXPECT_EQ(plan.total(), 1u);
    EXPECT_EQ(outcomeOf(plan, "plain.txt"), "download");
    // c's journal entry is not carried into the next journal.
    EXPECT_TRUE(plan.keptEntries.empty());
    // The server count leaves out both dotted entries, while the drive count still includes both
    // secure files.
    EXPECT_TRUE(logged(plan, "[Sync] localFiles=2 remoteFiles=1 journalFiles=1"));
}

// Only the dotted server folder maps to the local secure folder. A server path already named like
// the local folder is not downloaded at all.
TEST(SyncPlanner, MapsTheServerSecureFolderToTheLocalOneAndIgnoresLookAlikes) {
    const auto plan =
        Sides().onServer(".@TarnVault/x/y.txt", {9, 1}).onServer("@TarnVault/plain.txt", {9, 1}).plan(true);

    ASSERT_EQ(plan.downloads.size(), 1u);
    EXPECT_EQ(plan.downloads[0].path, "@TarnVault/x/y.txt");
    EXPECT_EQ(plan.downloads[0].serverPath, ".@TarnVault/x/y.txt");
    EXPECT_TRUE(plan.downloads[0].isSecure);
}

// "./a.txt" and "//a.txt" both become a.txt, and the later {2, 20} wins. "dir/" is a folder, and
// "Icon\r" and ".DS_Store" are skipped names, so only a.txt and dir/b remain.
TEST(SyncPlanner, NormalisesServerPathsDropsFoldersAndSkippedNamesAndLetsTheLaterDuplicateWin) {
    RemoteListing remote;
    remote.entries = {{"./a.txt", 1, false, 10},         {"//a.txt", 2, false, 20},
                      {"dir/", 0, true, none},           {"dir/Icon\r", 3, false, none},
                      {"dir/.DS_Store", 3, false, none}, {"./dir/b", 4, false, 40}};
    // Both journal paths carry skipped names, so neither is kept.
    Journal journal{{"dir/.hidden", {1, 1}}, {"Icon", {1, 1}}};

    const auto plan = SyncEngine::planSync(remote, {}, journal, true);

    ASSERT_EQ(plan.downloads.size(), 2u);
    EXPECT_EQ(outcomeOf(plan, "dir/b"), "download");
    const auto a =
        std::find_if(plan.downloads.begin(), plan.downloads.end(), [](auto& d) { return d.path == "a.txt"; });
    ASSERT_NE(a, plan.downloads.end());
    EXPECT_EQ(a->remote, (JournalEntry{2, 20}));
    EXPECT_TRUE(plan.keptEntries.empty()) << "journal entries of skipped names are dropped";
    EXPECT_TRUE(logged(plan, "[Sync] localFiles=0 remoteFiles=2 journalFiles=2"));
    // Skipped names leave only the counts and summary lines.
    EXPECT_EQ(plan.logLines.size(), 2u) << "no decision line for skipped names";
}

TEST(SyncPlanner, DropsServerPathsThatCouldLeaveTheDriveAndSaysSo) {
    RemoteListing remote;
    // Built with an explicit length so the embedded NUL byte stays part of the path.
    const std::string paths[] = {"../escape.txt", "a/../../escape.txt",        "a/./b.txt",
                                 "a//b.txt",      std::string("nul\0.txt", 8), "ok.txt"};
    for (const auto& path : paths)
        remote.entries.push_back({path, 1, false, 1});

    const auto plan = SyncEngine::planSync(remote, {}, {}, true);

    // Every path but ok.txt is dropped: parent steps, an inner "." segment, an empty segment and a
    // NUL byte.
    EXPECT_EQ(plan.total(), 1u);
    EXPECT_EQ(outcomeOf(plan, "ok.txt"), "download");
    EXPECT_TRUE(logged(plan, "[Sync] dropped remote entry with unsafe path=\"../escape.txt\""));
    EXPECT_TRUE(logged(plan, "[Sync] dropped remote entry with unsafe path=\"a//b.txt\""));
    // The NUL byte is logged escaped as \x00.
    EXPECT_TRUE(logged(plan, "[Sync] dropped remote entry with unsafe path=\"nul\\x00.txt\""));
    EXPECT_EQ(std::count_if(plan.logLines.begin(), plan.logLines.end(),
                            [](auto& line) { return line.starts_with("[Sync] dropped remote entry"); }),
              5);
}

// Any path on or below what the drive or server could not list is left as it is, with no action,
// and keeps its journal entry.
TEST(SyncPlanner, NeverDeletesBelowWhatEitherSideCouldNotList) {
    Sides sides;
    sides.inJournal("locked/a.txt", {1, 1}).onServer("locked/a.txt", {1, 1}); // would be "user deleted"
    sides.onServer("locked/new.txt", {1, 1});                                 // would be downloaded
    sides.inJournal("shared/b.txt", {1, 1}).onDrive("shared/b.txt", {1, 1});  // would be "server deleted"
    sides.onDrive("shared/mine.txt", {1, 1});                                 // would be uploaded
    sides.inJournal("shared/gone.txt", {1, 1});                               // would leave the journal
    sides.onDrive("shared/both.txt", {2, 2}).onServer("shared/both.txt", {2, 2});
    sides.onServer("link", {1, 1}).inJournal("link", {1, 1});
    sides.inJournal("shared/seen.txt", {1, 1}).onServer("shared/seen.txt", {1, 1}); // listed, yet no deletion
    sides.inJournal("elsewhere.txt", {1, 1}).onServer("elsewhere.txt", {1, 1});
    // "locked/" covers everything below it and "link" covers the one path. The server's "/shared/"
    // is given with a leading slash yet matches shared/… paths.
    sides.local.unknownPaths = {"locked/", "link"};
    sides.remote.unreadableDirectories = {"/shared/"};

    const auto plan = sides.plan();

    // Seven paths are left alone: locked/a.txt, locked/new.txt, shared/b.txt, shared/mine.txt,
    // shared/gone.txt, shared/seen.txt and link. Only elsewhere.txt gets an action.
    EXPECT_EQ(plan.total(), 1u);
    EXPECT_EQ(outcomeOf(plan, "elsewhere.txt"), "deleteRemote");
    for (const char* kept : {"locked/a.txt", "shared/b.txt", "shared/gone.txt", "shared/seen.txt", "link"})
        EXPECT_EQ(keptEntry(plan, kept), (JournalEntry{1, 1})) << kept;
    // A path present on both sides is planned even below an unreadable folder, and not counted
    // among those left alone.
    EXPECT_EQ(keptEntry(plan, "shared/both.txt"), (JournalEntry{2, 2})) << "seen on both: planned as usual";
    EXPECT_TRUE(
        logged(plan, "[Sync] left 7 path(s) as they are below parts of the tree that could not be listed"));
}

// Each pass puts an empty path into the drive's unknown paths or the server's unreadable
// directories. Without it, a would be deleted on the server and b locally.
TEST(SyncPlanner, AnUnlistableDriveRootOrServerRootDeletesNothing) {
    for (const bool localRootUnknown : {true, false}) {
        Sides sides;
        sides.inJournal("a", {1, 1}).onServer("a", {1, 1});
        sides.inJournal("b", {1, 1}).onDrive("b", {1, 1});
        (localRootUnknown ? sides.local.unknownPaths : sides.remote.unreadableDirectories).push_back("");
        // Each plan() call plans afresh from the same Sides.
        EXPECT_TRUE(sides.plan().remoteDeletions.empty());
        EXPECT_TRUE(sides.plan().localDeletions.empty());
    }
}

// One folder plus 299 files makes 300 entries, exactly the dump limit.
TEST(RemoteListingLog, NamesTheRootAndDumpsAtMostThreeHundredEntries) {
    RemoteListing listing;
    listing.entries.push_back({"dir/", 0, true, none});
    for (int index = 1; index < 300; ++index)
        listing.entries.push_back({"dir/f" + std::to_string(index), index, false, none});

    EXPECT_EQ(SyncEngine::remoteListLogLine("/data", listing),
              "[Sync] remote LIST rootPath=\"/data\" count=300");
    auto lines = SyncEngine::remoteListingDumpLines(listing);
    ASSERT_EQ(lines.size(), 300u);
    // Dump lines are numbered from 1 and show the kind, path and size.
    EXPECT_EQ(lines[0], "[Sync]   [1] dir: dir/ size=0");
    EXPECT_EQ(lines[299], "[Sync]   [300] file: dir/f299 size=299");

    // A 301st entry puts one entry past the limit, which is reported in a single closing line
    // instead of being listed.
    listing.entries.push_back({"last", 1, false, none});
    lines = SyncEngine::remoteListingDumpLines(listing);
    ASSERT_EQ(lines.size(), 301u);
    EXPECT_EQ(lines.back(), "[Sync]   ... and 1 more (see first 300 above)");
    // An empty listing dumps no lines at all.
    EXPECT_TRUE(SyncEngine::remoteListingDumpLines({}).empty());
}

// Only the root-level dotted folder maps to the secure folder. A dotted folder deeper down, or
// another hidden folder, is neither downloaded nor counted as deleted.
TEST(SyncPlanner, OnlyTheRootSecureFolderTakesPartAndHiddenFoldersBelowAreUnknown) {
    Sides sides;
    sides.onServer(".@TarnVault/s.bin", {3, 100})
        .onServer("docs/.@TarnVault/x.txt", {3, 100})
        .onServer("docs/.cache/y.txt", {3, 100})
        .onServer("docs/z.txt", {3, 100})
        // An older version downloaded the nested folder into a hidden local one, which the drive
        // listing never shows: that must not read as a local deletion.
        .inJournal("docs/.@TarnVault/x.txt", {3, 100});
    const auto plan = sides.plan(true);
    EXPECT_EQ(outcomeOf(plan, "@TarnVault/s.bin"), "download");
    EXPECT_EQ(outcomeOf(plan, "docs/z.txt"), "download");
    // The journal's path under the nested hidden folder is kept as it is rather than read as a
    // local deletion.
    EXPECT_EQ(outcomeOf(plan, "docs/.@TarnVault/x.txt"), "keep");
    // docs/.cache/y.txt has no journal entry and is not downloaded, so it appears in no part of
    // the plan.
    EXPECT_EQ(outcomeOf(plan, "docs/.cache/y.txt"), "none");
    EXPECT_TRUE(plan.remoteDeletions.empty());
}
