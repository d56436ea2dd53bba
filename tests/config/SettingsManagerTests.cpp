/*
 * Checks how saving an account's settings decides whether its connection test still counts. It
 * also checks that neither a save nor stored remote capabilities removes the account's sync
 * journal. SetUp gives the first account a host, a user name and stored capabilities, which marks
 * it tested, and writes an empty journal, so each test starts from a tested account with history.
 * A save either names the account or passes no id, and an unknown id or an empty store makes it
 * throw.
 */
#include "config/SettingsManager.h"
#include "platform/Error.h"
#include "support/TestSupport.h"

using namespace tarnwick;
using tarnwick::test::writeFile;

namespace {

class SettingsManagerTest : public test::IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        // store is declared before settings, so settings, built on *store, is destroyed first.
        // Both are optional so they are made only after the base SetUp has isolated the home.
        store.emplace();
        settings.emplace(*store);
        accountId = store->accounts().front().id;
        // A tested account with a journal from an earlier run.
        auto config = store->accounts().front().config;
        config.host = "example";
        config.username = "bob";
        store->updateAccount({accountId, "Account 1", config});
        // Storing capabilities is what marks the account tested here, as the last test shows.
        settings->persistRemoteCapabilities(accountId, RemoteCapabilities{});
        writeFile(journalFile(), "{}");
    }
    std::filesystem::path journalFile() const {
        return dataFolder() / ("sync_journal_" + accountId.text() + ".json");
    }
    AppGroupConfig storedConfig() const { return store->account(accountId)->config; }

    std::optional<AccountManager> store;
    std::optional<SettingsManager> settings;
    Uuid accountId;
};

} // namespace

TEST_F(SettingsManagerTest, SavingOnlySecureFolderSettingsKeepsThePassedTest) {
    auto config = storedConfig();
    config.secureFolderEnabled = true;
    config.connectionTestCompleted = false; // what the caller passes does not count
    // No account id and no display name are passed, so the stored account is saved under its old
    // name.
    settings->save(std::nullopt, config, std::nullopt);
    EXPECT_TRUE(storedConfig().connectionTestCompleted);
    EXPECT_TRUE(storedConfig().secureFolderEnabled);
    EXPECT_TRUE(storedConfig().lastModified);
    EXPECT_TRUE(std::filesystem::exists(journalFile())) << "the journal records its own connection";
    // The manager's own copy matches what was stored, lastModified included.
    EXPECT_EQ(settings->config(), storedConfig());
}

TEST_F(SettingsManagerTest, ChangingThePasswordAsksForANewTest) {
    auto config = storedConfig();
    config.password = "new";
    config.connectionTestCompleted = true;
    // A new password counts as a changed connection even though the caller says the test passed.
    settings->save(accountId, config, "Renamed");
    EXPECT_FALSE(storedConfig().connectionTestCompleted);
    EXPECT_EQ(store->account(accountId)->displayName, "Renamed");
    EXPECT_TRUE(std::filesystem::exists(journalFile())) << "a rename keeps the history";
}

TEST_F(SettingsManagerTest, AnEmptyNameKeepsTheOldOne) {
    settings->save(accountId, storedConfig(), "");
    EXPECT_EQ(store->account(accountId)->displayName, "Account 1");
}

TEST_F(SettingsManagerTest, SavingWithoutAnAccountFailsAndChangesNothing) {
    try {
        settings->save(Uuid::generate(), AppGroupConfig{}, std::nullopt);
        FAIL() << "expected Account not found";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "Tarnwick");
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.message(), "Account not found");
    }
    // With the only account removed, a save without an id has nothing to target: it throws and
    // does not create an account.
    store->removeAccount(accountId);
    EXPECT_THROW(settings->save(std::nullopt, AppGroupConfig{}, std::nullopt), Error);
    EXPECT_TRUE(store->accounts().empty());
}

TEST_F(SettingsManagerTest, PersistedCapabilitiesMarkTheAccountTestedWithoutClearingTheJournal) {
    RemoteCapabilities found;
    found.sftpSSHExecSupported = false;
    found.remoteDiskSpaceLikelySupported = false;
    // No id targets the stored account.
    settings->persistRemoteCapabilities(std::nullopt, found);
    EXPECT_EQ(storedConfig().remoteCapabilities, found);
    EXPECT_TRUE(storedConfig().connectionTestCompleted);
    EXPECT_TRUE(std::filesystem::exists(journalFile()));
    settings->persistRemoteCapabilities(Uuid::generate(), RemoteCapabilities{}); // unknown: silently ignored
}
