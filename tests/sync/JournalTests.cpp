/*
 * Tests how the sync journal of one account is saved to and loaded from the isolated data folder,
 * and when it is thrown away. A load is matched against the binding it was saved with: host, root,
 * connection identity and drive identity. A mismatch either deletes the file or just yields
 * nothing. A save carries the stamp of the load before it and is refused once the file was cleared
 * or replaced since. The JournalCoding tests check the JSON reader and writer on their own.
 */
#include "config/AppGroupConfig.h"
#include "config/FPLog.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "sync/JournalCoding.h"
#include "sync/SyncJournal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

const Uuid kAccount = *Uuid::parse("0A1B2C3D-4E5F-4061-8283-949596979899");
const std::string kDrive = "5B4E3A21-9C8D-4E7F-A6B5-C4D3E2F1A0B9";

// Only host and root vary here; connection identity and drive identity stay fixed, so each case
// changes one part of the binding.
SyncEngine::JournalBinding binding(std::string host, std::string root) {
    return {std::move(host), std::move(root), "sftp|h|22|bob||/r|false|explicit", kDrive};
}

class JournalTest : public IsolatedHomeTest {
protected:
    // The name embeds the uppercase text of kAccount; this is where the engine must put this
    // account's journal.
    std::filesystem::path journalFile() const {
        return dataFolder() / "sync_journal_0A1B2C3D-4E5F-4061-8283-949596979899.json";
    }
    // Saves as a run that has just loaded the journal would.
    bool save(const Journal& entries, const SyncEngine::JournalBinding& bound) {
        // The stamp comes from a load made right before the save, so a refusal can only come from
        // the binding itself, as for a drive without marker.
        return SyncEngine::saveJournal(entries, kAccount, bound,
                                       SyncEngine::loadJournal(kAccount, bound).stamp);
    }
    Journal load(const SyncEngine::JournalBinding& bound) {
        return SyncEngine::loadJournal(kAccount, bound).entries;
    }

    // One entry has a time and one has none, so both forms must round-trip.
    const Journal sample{{"docs/a.txt", {12, 1700000000}}, {"@TarnVault/s.bin", {3, std::nullopt}}};
};

} // namespace

TEST_F(JournalTest, SavesAndLoadsBackForTheSameHostAndRoot) {
    ASSERT_TRUE(save(sample, binding("example.org", "/data")));

    EXPECT_EQ(load(binding("example.org", "/data")), sample);
    struct stat status {};
    ASSERT_EQ(::stat(journalFile().c_str(), &status), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(journalFile()).find(' '), std::string::npos) << "compact JSON";
}

TEST_F(JournalTest, AnotherHostOrRootDeletesTheJournal) {
    struct Case {
        const char* host;
        const char* root;
    };
    // Capitalisation, a trailing space, a trailing slash and an empty root each count as another
    // binding, so the comparison is exact.
    for (const auto& other : {Case{"Example.org", "/data"}, Case{"example.org ", "/data"},
                              Case{"example.org", "/data/"}, Case{"example.org", ""}}) {
        // Each case starts without a file, so the save below writes a fresh one.
        std::filesystem::remove(journalFile());
        save(sample, binding("example.org", "/data"));
        EXPECT_TRUE(load(binding(other.host, other.root)).empty());
        EXPECT_FALSE(std::filesystem::exists(journalFile())) << other.host << "|" << other.root;
    }
}

TEST_F(JournalTest, AJournalIsTheHistoryOfOneConnectionAndOneDriveOnly) {
    struct Case {
        const char* what;
        SyncEngine::JournalBinding loadedWith;
        bool kept;      // the entries come back
        bool fileStays; // the file is still there afterwards
    };
    const auto same = binding("h", "/r");
    auto otherConnection = same;
    otherConnection.connection = "sftp|h|2222|bob||/r|false|explicit";
    auto otherUser = same;
    otherUser.connection = "sftp|h|22|alice||/r|false|explicit";
    auto otherProtocol = same;
    otherProtocol.connection = "ftps|h|22|bob||/r|false|explicit";
    // The certificate check and the TLS mode reach the same tree.
    auto otherTlsSettings = same;
    otherTlsSettings.connection = "sftp|h|22|bob||/r|true|implicit";
    auto otherDrive = same;
    otherDrive.driveIdentity = "0F1E2D3C-4B5A-4968-8776-655443322110";
    auto unmarkedDrive = same;
    unmarkedDrive.driveIdentity.reset();
    // A different port, user or protocol, or another drive, discards the journal and deletes the
    // file. Changed TLS settings keep both. A drive without marker loads nothing but leaves the
    // file for a marked drive.
    for (const auto& test :
         {Case{"same", same, true, true}, Case{"other connection", otherConnection, false, false},
          Case{"other user", otherUser, false, false}, Case{"other protocol", otherProtocol, false, false},
          Case{"other TLS settings", otherTlsSettings, true, true},
          Case{"other drive", otherDrive, false, false},
          Case{"drive without marker", unmarkedDrive, false, true}}) {
        std::filesystem::remove(journalFile());
        ASSERT_TRUE(save(sample, same));
        EXPECT_EQ(load(test.loadedWith).empty(), !test.kept) << test.what;
        EXPECT_EQ(std::filesystem::exists(journalFile()), test.fileStays) << test.what;
    }
    EXPECT_FALSE(save(sample, unmarkedDrive)) << "a drive without a marker never gets a journal";
}

TEST_F(JournalTest, TheConnectionIdentityLeavesThePasswordOutButNotTheUser) {
    AppGroupConfig config;
    config.host = "h";
    config.username = "bob";
    config.password = "secret";
    // The identity must not carry the password text, must stay the same when only the password
    // changes, and must differ when the user changes.
    const auto identity = SyncEngine::connectionIdentityWithoutPassword(config);
    EXPECT_EQ(identity.find("secret"), std::string::npos);
    auto newPassword = config;
    newPassword.password = "changed";
    EXPECT_EQ(SyncEngine::connectionIdentityWithoutPassword(newPassword), identity);
    auto otherUser = config;
    otherUser.username = "alice";
    EXPECT_NE(SyncEngine::connectionIdentityWithoutPassword(otherUser), identity);
}

TEST_F(JournalTest, AJournalOfAnEarlierVersionIsTakenForAMarkedDriveAndReadBackByIt) {
    // Only host, rootPath and entries, without drive or connection fields.
    writeFile(journalFile(), R"({"host":"h","rootPath":"/r","entries":{"a":{"size":1,"mtime":2}}})");
    auto unmarked = binding("h", "/r");
    unmarked.driveIdentity.reset();
    // The unmarked load leaves the file on disk, as the previous test requires, which is why the
    // marked load below still finds it.
    EXPECT_TRUE(load(unmarked).empty());
    const auto loaded = SyncEngine::loadJournal(kAccount, binding("h", "/r"));
    EXPECT_EQ(loaded.entries, (Journal{{"a", {1, 2}}}));

    // What this version writes keeps every key an earlier version requires.
    ASSERT_TRUE(SyncEngine::saveJournal(loaded.entries, kAccount, binding("h", "/r"), loaded.stamp));
    // The rewritten file must name the marked drive and the binding's connection besides the old
    // keys.
    const auto written = decodeJournalFile(readFile(journalFile()));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->host, "h");
    EXPECT_EQ(written->rootPath, "/r");
    EXPECT_EQ(written->driveIdentity, kDrive);
    EXPECT_EQ(written->connection, binding("h", "/r").connection);
}

TEST_F(JournalTest, EachFilesIdentityAndARacyEntrysRunAndContentHashLoadBack) {
    // Entry a fills every field of JournalEntry and b only size and time; both must load back
    // unchanged.
    const Journal detailed{{"a",
                            {5, 1'700'000'000, 1'700'000'003, 42, 1'700'000'000'123'456'789,
                             1'700'000'000'223'456'789, 1'700'000'000, std::string(64, 'c')}},
                           {"b", {1, 2}}};
    ASSERT_TRUE(save(detailed, binding("h", "/r")));
    EXPECT_EQ(load(binding("h", "/r")), detailed);
    // b must still be written in the short two-key form.
    EXPECT_NE(readFile(journalFile()).find(R"("b":{"size":1,"mtime":2})"), std::string::npos)
        << "an entry without them is written as before";
}

TEST_F(JournalTest, AJournalClearedOrReplacedAfterTheRunLoadedItIsNotSaved) {
    ASSERT_TRUE(save(sample, binding("h", "")));
    // Stamp of a load made before the clear below. The clear deletes the file, so a save with this
    // stamp is refused and writes nothing.
    const auto clearedHere = SyncEngine::loadJournal(kAccount, binding("h", ""));
    SyncEngine::clearCacheForAccount(kAccount);
    EXPECT_FALSE(SyncEngine::saveJournal(sample, kAccount, binding("h", ""), clearedHere.stamp));
    EXPECT_FALSE(std::filesystem::exists(journalFile()));

    // Another process clears by deleting the file; a run that loaded nothing is caught by the count.
    const auto first = SyncEngine::loadJournal(kAccount, binding("h", ""));
    SyncEngine::clearCacheForAccount(kAccount);
    EXPECT_FALSE(SyncEngine::saveJournal(sample, kAccount, binding("h", ""), first.stamp));
    // A fresh save and load give a current stamp, then the file is deleted from outside; that
    // stamp is refused too.
    ASSERT_TRUE(save(sample, binding("h", "")));
    const auto loaded = SyncEngine::loadJournal(kAccount, binding("h", ""));
    std::filesystem::remove(journalFile());
    EXPECT_FALSE(SyncEngine::saveJournal(sample, kAccount, binding("h", ""), loaded.stamp));
    EXPECT_FALSE(std::filesystem::exists(journalFile()));
}

TEST_F(JournalTest, InvalidFilesLoadEmptyAndStayOnDisk) {
    // Each text breaks the format in one way: missing entries, a missing or non-integer size, a
    // string time, a non-string or missing host, entries as an array, trailing text, a top-level
    // array, or no text at all.
    const char* invalid[] = {
        R"({"host":"h","rootPath":""})",
        R"({"host":"h","rootPath":"","entries":{"a":{"mtime":5}}})",
        R"({"host":"h","rootPath":"","entries":{"a":{"size":"5"}}})",
        R"({"host":"h","rootPath":"","entries":{"a":{"size":1.5}}})",
        R"({"host":"h","rootPath":"","entries":{"a":{"size":1,"mtime":"x"}}})",
        R"({"host":1,"rootPath":"","entries":{}})",
        R"({"rootPath":"","entries":{}})",
        R"({"host":"h","rootPath":"","entries":[]})",
        R"({"host":"h","rootPath":"","entries":{}} trailing)",
        R"([])",
        "",
    };
    for (const char* content : invalid) {
        writeFile(journalFile(), content);
        EXPECT_TRUE(load(binding("h", "")).empty()) << content;
        // Unlike after a mismatched binding, an unreadable file stays on disk byte for byte.
        EXPECT_EQ(readFile(journalFile()), content);
    }
}

TEST_F(JournalTest, ReadsAnyKeyOrderIgnoresUnknownKeysAndMissingTimes) {
    // Keys arrive in odd order, unknown keys hold nested arrays and objects, one name has a space
    // and escaped quotes, one time is null and one negative.
    writeFile(journalFile(), R"({"entries":{"a b/\"q\".txt":{"extra":[1,{"x":null}],"size":7},)"
                             R"("n":{"mtime":null,"size":0},"t":{"mtime":-5,"size":9}},)"
                             R"("version":{"deep":[true]},"rootPath":"r","host":"h"})");

    // A null time loads as no time, while -5 is kept.
    const Journal expected{{"a b/\"q\".txt", {7, std::nullopt}}, {"n", {0, std::nullopt}}, {"t", {9, -5}}};
    EXPECT_EQ(load(binding("h", "r")), expected);
}

TEST(JournalCoding, ReadsEscapesAndWhiteSpaceButRejectsWhatJsonForbids) {
    const auto decoded = decodeJournalFile(" {\n \"host\" : \"h\",\t\"rootPath\":\"\\/r\", \"entries\": {"
                                           "\"caf\\u00e9/\\ud83d\\ude00\": {\"size\": -3}} }\n");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rootPath, "/r");
    EXPECT_EQ(decoded->entries, (Journal{{"caf\u00e9/\U0001F600", {-3, std::nullopt}}}));

    // Rejected in turn: an exponent, 9223372036854775808 (one above the largest int64), a trailing
    // comma, a lone high surrogate, a byte that is not valid UTF-8, and text after an embedded
    // NUL.
    const std::string rejected[] = {
        R"({"host":"h","rootPath":"","entries":{"a":{"size":1e3}}})",
        R"({"host":"h","rootPath":"","entries":{"a":{"size":9223372036854775808}}})",
        R"({"host":"h","rootPath":"","entries":{"a":{"size":1,}}})",
        R"({"host":"h","rootPath":"","entries":{"\ud83d":{"size":1}}})",
        "{\"host\":\"h\",\"rootPath\":\"\",\"entries\":{\"bad\xff\":{\"size\":1}}}",
        std::string(R"({"host":"h","rootPath":"","entries":{}})") + '\0' + "x",
    };
    for (const auto& json : rejected)
        EXPECT_FALSE(decodeJournalFile(json)) << json;
}

TEST(JournalCoding, WritesMtimeOnlyWhenKnownAndEscapesNames) {
    const Journal entries{{"x\n\"y\\", {1, std::nullopt}}};
    EXPECT_EQ(encodeJournalFile("h", "", entries),
              R"({"host":"h","rootPath":"","entries":{"x\u000a\"y\\":{"size":1}}})");
    EXPECT_EQ(decodeJournalFile(*encodeJournalFile("h", "", entries))->entries, entries);
}

TEST(JournalCoding, KeepsTheServersOwnTimeBesideTheDrivesTime) {
    const Journal entries{{"up.txt", {4, 1600000000, 1700000005}},
                          {"down.txt", {4, 1700000000, std::nullopt}}};
    const auto json = *encodeJournalFile("h", "", entries);
    // The server's own time is written as serverMtime after mtime; down.txt has none and must load
    // back without it.
    EXPECT_NE(json.find(R"("up.txt":{"size":4,"mtime":1600000000,"serverMtime":1700000005})"),
              std::string::npos)
        << json;
    EXPECT_EQ(decodeJournalFile(json)->entries, entries);
}

TEST(JournalCoding, LeavesOutNamesThatAreNotUtf8) {
    const Journal entries{{"ok", {1, 2}}, {"bad\xff", {1, 2}}};
    // The decoder rejects a whole file holding such a byte, so getting the good entry back shows
    // the writer left the bad name out.
    const auto decoded = decodeJournalFile(*encodeJournalFile("h", "", entries));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->entries, (Journal{{"ok", {1, 2}}}));
}

TEST_F(JournalTest, ClearingDeletesBothFilesAndLogsEvenWhenNothingExisted) {
    // Debug logging has to be on for the clear to write its line to fp_debug.log.
    UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
    save(sample, binding("h", ""));
    const auto actionQueue = dataFolder() / "action_queue_0A1B2C3D-4E5F-4061-8283-949596979899.json";
    writeFile(actionQueue, "[]");

    SyncEngine::clearCacheForAccount(kAccount);
    // The second call finds nothing to delete.
    SyncEngine::clearCacheForAccount(kAccount);

    EXPECT_FALSE(std::filesystem::exists(journalFile()));
    EXPECT_FALSE(std::filesystem::exists(actionQueue));
    const std::string line = "[Sync] cleared journal for account 0A1B2C3D-4E5F-4061-8283-949596979899\n";
    const std::string log = readFile(dataFolder() / "fp_debug.log");
    EXPECT_NE(log.find(line), std::string::npos);
    // Searching again after the first hit proves the line is there twice.
    EXPECT_NE(log.find(line, log.find(line) + 1), std::string::npos) << "second clear logs too";
}

TEST_F(JournalTest, WithoutADataFolderNothingHappens) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // With neither variable set there is no data folder: the save fails, the load is empty and the
    // clear must return without throwing. TearDown restores both variables.
    EXPECT_FALSE(save(sample, binding("h", "")));
    EXPECT_TRUE(load(binding("h", "")).empty());
    SyncEngine::clearCacheForAccount(kAccount);
}
