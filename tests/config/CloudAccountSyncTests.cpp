/*
 * Tests how SettingsManager mirrors the account list through a CloudKeyValueStore kept in a folder
 * under the test home. loadAndSyncFromiCloudIfNeeded returns a CloudExchangeOutcome that names the
 * branch taken: only a configuration refresh while the option is off, a first push, a pull of a
 * newer copy, a push of newer local accounts, no change, or a restore. A restore follows the
 * pre-uninstall cleanup, which leaves a marker. A copy holds the accounts with their passwords,
 * the current account id as text and a lastModified time, which is weighed against the local
 * accounts file.
 */
#include "config/FPLog.h"
#include "config/SettingsManager.h"
#include "platform/ChildProcess.h"
#include "platform/EventLoop.h"
#include "platform/ReferenceDate.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <algorithm>

using namespace tarnwick;

namespace {

// The pre-uninstall cleanup sets this marker, and the next exchange with the option on removes it.
constexpr const char* kMarkerKey = "Tarnwick.didPreUninstallCleanup";

// Filled-in host, user and password plus a current date make this a configured account, unlike the
// blank default account that never wins a comparison.
Account configuredAccount(const std::string& name, const std::string& host) {
    auto config = AccountManager::newAccountConfiguration();
    config.host = host;
    config.username = "bob";
    config.password = "secret of " + name;
    config.lastModified = referenceSecondsNow();
    return {Uuid::generate(), name, config};
}

// One computer: its accounts store and settings in the test's home, its cloud store in a folder that
// stands for the one the user's machines share.
class CloudAccountSyncTest : public test::IsolatedHomeTest {
protected:
    // Settings takes the store and the cloud, so it is built last. TearDown destroys the three in
    // the reverse order.
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        MainQueue::install(&loop);
        cloud.emplace(home() / "shared-cloud");
        store.emplace();
        settings.emplace(*store, *cloud);
    }
    void TearDown() override {
        settings.reset();
        store.reset();
        cloud.reset();
        MainQueue::install(nullptr);
        IsolatedHomeTest::TearDown();
    }

    void switchOn() { settings->setSyncCredentialsWithiCloud(true); }
    void putCloudCopy(const AccountsCloudPayload& payload) {
        cloud->setData(kAccountsCloudKey, encodeAccountsCloudPayload(payload));
    }
    // A missing or unreadable copy fails the check but returns an empty payload, so the test can
    // go on.
    AccountsCloudPayload cloudCopy() const {
        auto payload = decodeAccountsCloudPayload(cloud->data(kAccountsCloudKey).value_or(""));
        EXPECT_TRUE(payload) << "no readable cloud copy";
        return payload.value_or(AccountsCloudPayload{});
    }
    // Local accounts that someone set up, written a moment ago.
    void configureLocalAccounts() {
        // Given no current id, the first account, Home, becomes current.
        store->replaceWith(
            {configuredAccount("Home", "home.example"), configuredAccount("Work", "work.example")},
            std::nullopt);
    }

    EventLoop loop;
    std::optional<CloudKeyValueStore> cloud;
    std::optional<AccountManager> store;
    std::optional<SettingsManager> settings;
};

} // namespace

TEST_F(CloudAccountSyncTest, WithTheOptionOffTheExchangeOnlyRefreshesTheConfiguration) {
    putCloudCopy(
        {{configuredAccount("Elsewhere", "far.example")}, std::nullopt, referenceSecondsNow() + 100});
    const auto before = cloud->data(kAccountsCloudKey);
    EXPECT_EQ(settings->loadAndSyncFromiCloudIfNeeded(), CloudExchangeOutcome::mirroringOff);
    // Even with the option off, the configuration is reloaded from the current account.
    EXPECT_EQ(settings->config(), store->currentAccount()->config);
    EXPECT_EQ(store->accounts().size(), 1u);
    EXPECT_EQ(cloud->data(kAccountsCloudKey), before);
}

TEST_F(CloudAccountSyncTest, WithoutACloudCopyTheLocalAccountsArePushedWithPasswords) {
    configureLocalAccounts();
    switchOn();
    const double before = referenceSecondsNow();
    EXPECT_EQ(settings->loadAndSyncFromiCloudIfNeeded(), CloudExchangeOutcome::pushedFirstCopy);
    const auto payload = cloudCopy();
    EXPECT_EQ(payload.accounts, store->accounts());
    EXPECT_EQ(payload.accounts.front().config.password, "secret of Home");
    EXPECT_EQ(payload.currentAccountId, store->currentAccountId()->text());
    // The one second of slack allows for the clock ticking between reading it and pushing.
    EXPECT_GE(payload.lastModified, before - 1);

    // An unreadable copy counts as none.
    cloud->setData(kAccountsCloudKey, "{\"accounts\": [], \"lastModified\": \"yesterday\"}");
    EXPECT_FALSE(settings->loadFromiCloud());
    EXPECT_EQ(settings->loadAndSyncFromiCloudIfNeeded(), CloudExchangeOutcome::pushedFirstCopy);
}

TEST_F(CloudAccountSyncTest, ANewerCloudCopyReplacesTheLocalListAndChoosesItsCurrentAccount) {
    configureLocalAccounts();
    switchOn();
    const auto first = configuredAccount("First", "one.example");
    const auto second = configuredAccount("Second", "two.example");
    struct Case {
        std::optional<std::string> currentText;
        Uuid expectedCurrent;
    };
    // Each case pulls the same two accounts and changes only the current id in the copy.
    const Case cases[] = {
        {second.id.text(), second.id},       // kept when it names one of the accounts
        {"not-a-uuid", first.id},            // unreadable: the first account
        {Uuid::generate().text(), first.id}, // unknown: the first account
        {std::nullopt, first.id},            // absent: the first account
    };
    double later = referenceSecondsNow() + 100;
    for (const auto& each : cases) {
        later += 100; // each copy newer than the accounts file the previous pull wrote
        putCloudCopy({{first, second}, each.currentText, later});
        EXPECT_EQ(settings->loadAndSyncFromiCloudIfNeeded(), CloudExchangeOutcome::pulledNewer);
        EXPECT_EQ(store->accounts(), (std::vector<Account>{first, second}));
        EXPECT_EQ(store->currentAccountId(), each.expectedCurrent) << each.currentText.value_or("(none)");
        EXPECT_EQ(settings->config(), store->currentAccount()->config);
    }
}

TEST_F(CloudAccountSyncTest, AnEmptyCloudListNeverEmptiesTheLocalOne) {
    configureLocalAccounts();
    switchOn();
    const auto local = store->accounts();
    // Although this copy is newer, its empty list leaves everything unchanged and is not pushed
    // over.
    putCloudCopy({{}, std::nullopt, referenceSecondsNow() + 100});
    EXPECT_EQ(settings->loadAndSyncFromiCloudIfNeeded(), CloudExchangeOutcome::unchanged);
    EXPECT_EQ(store->accounts(), local);
}

TEST_F(CloudAccountSyncTest, NewerLocalAccountsArePushedAndABlankDefaultAccountNeverWins) {
    // A computer that has only its first start's default account takes the others' accounts even
    // though its accounts file is younger than their copy.
    const auto elsewhere = configuredAccount("Elsewhere", "far.example");
    switchOn();
    // This copy is an hour older than the accounts file written on first start, yet it is pulled,
    // because the local list holds only the default account.
    putCloudCopy({{elsewhere}, elsewhere.id.text(), referenceSecondsNow() - 3600});
    EXPECT_EQ(settings->loadAndSyncFromiCloudIfNeeded(), CloudExchangeOutcome::pulledNewer);
    EXPECT_EQ(store->accounts(), std::vector<Account>{elsewhere});

    // Once the user changes something here, the local list is the newer one.
    configureLocalAccounts();
    putCloudCopy({{elsewhere}, elsewhere.id.text(), referenceSecondsNow() - 3600});
    EXPECT_EQ(settings->loadAndSyncFromiCloudIfNeeded(), CloudExchangeOutcome::pushedLocalNewer);
    EXPECT_EQ(cloudCopy().accounts, store->accounts());

    // Nor does a blank default account that another computer pushed later replace configured ones.
    putCloudCopy({{AccountManager::makeDefaultAccount()}, std::nullopt, referenceSecondsNow() + 3600});
    const auto configured = store->accounts();
    EXPECT_EQ(settings->loadAndSyncFromiCloudIfNeeded(), CloudExchangeOutcome::pushedLocalNewer);
    EXPECT_EQ(store->accounts(), configured);
    EXPECT_EQ(cloudCopy().accounts, configured);
}

TEST_F(CloudAccountSyncTest, RemovingLocalDataLeavesAFreshAccountAndTheCloudCopyRestoresTheRest) {
    configureLocalAccounts();
    switchOn();
    // This first exchange pushes the two accounts, which the restore later brings back.
    settings->loadAndSyncFromiCloudIfNeeded();
    const auto mirrored = store->accounts();
    const auto cloudBytes = cloud->data(kAccountsCloudKey);
    // Debug logging, a log line and a journal file give the cleanup things to remove.
    UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
    FPLog::write("[App] something worth logging");
    test::writeFile(dataFolder() / "sync_journal_X.json", "{}");

    std::optional<std::optional<Error>> outcome;
    settings->runPreUninstallCleanup(false, [&](std::optional<Error> error) { outcome = error; });
    // The callback runs before runPreUninstallCleanup returns, and with no error.
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dataFolder()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // The log holds only what the reset itself wrote; the lock file is the one every change of the
    // accounts takes.
    EXPECT_EQ(left, (std::vector<std::string>{"accounts.json", "accounts.lock", "fp_debug.log"}));
    ASSERT_EQ(store->accounts().size(), 1u);
    EXPECT_EQ(store->accounts().front().displayName, "Account 1");
    EXPECT_EQ(settings->config(), store->accounts().front().config);
    EXPECT_EQ(FPLog::read().find("something worth logging"), std::string::npos);
    EXPECT_TRUE(UserDefaults::standard().boolForKey(kMarkerKey));
    // Cleanup also switches mirroring off, both in the settings and in the stored default.
    EXPECT_FALSE(settings->syncCredentialsWithiCloud());
    EXPECT_FALSE(UserDefaults::standard().boolForKey("syncCredentialsWithiCloud"));
    EXPECT_EQ(cloud->data(kAccountsCloudKey), cloudBytes) << "the cloud copy is not touched";

    // While the option is off the marker waits; switching it on restores instead of comparing dates.
    EXPECT_EQ(settings->loadAndSyncFromiCloudIfNeeded(), CloudExchangeOutcome::mirroringOff);
    switchOn();
    // With the marker present, the exchange restores the copy instead of comparing dates, even
    // though the fresh local account is newer.
    EXPECT_EQ(settings->loadAndSyncFromiCloudIfNeeded(), CloudExchangeOutcome::restored);
    EXPECT_EQ(store->accounts(), mirrored);
    EXPECT_FALSE(UserDefaults::standard().hasKey(kMarkerKey));
}

TEST_F(CloudAccountSyncTest, ARestoreWithoutACloudCopyOnlyConsumesTheMarker) {
    switchOn();
    // The marker is set by hand. No cloud copy exists, so the exchange finds nothing to restore
    // and still consumes the marker.
    UserDefaults::standard().setBool(kMarkerKey, true);
    EXPECT_EQ(settings->loadAndSyncFromiCloudIfNeeded(), CloudExchangeOutcome::nothingToRestore);
    EXPECT_FALSE(UserDefaults::standard().hasKey(kMarkerKey));
    EXPECT_FALSE(cloud->data(kAccountsCloudKey)) << "nothing pushed in the restore branch";
}

TEST_F(CloudAccountSyncTest, RemovalWithoutADataFolderFailsWithTheSpecifiedError) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    std::optional<std::optional<Error>> outcome;
    settings->runPreUninstallCleanup(true, [&](std::optional<Error> error) { outcome = error; });
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->domain(), "Tarnwick");
    EXPECT_EQ((*outcome)->code(), 1);
    EXPECT_EQ((*outcome)->message(), "Application Support not found");
}

TEST_F(CloudAccountSyncTest, AChangeWrittenByAnotherProcessRunsTheExchangeOnTheMainQueue) {
    configureLocalAccounts();
    switchOn();
    // Watching makes changes to the folder from outside schedule an exchange.
    cloud->startWatching();
    const auto elsewhere = configuredAccount("Elsewhere", "far.example");
    const auto payload = encodeAccountsCloudPayload({{elsewhere}, std::nullopt, referenceSecondsNow() + 60});
    test::writeFile(home() / "incoming", payload);
    ChildProcessRequest other;
    // The other process writes a temporary file and renames it onto the key's file, so the watcher
    // never sees a file that is only partly written.
    other.arguments = {"/bin/sh", "-c",
                       "cp \"$0\" \"$1/.part\" && mv \"$1/.part\" \"$1/Tarnwick.accounts_json\"",
                       (home() / "incoming").string(), cloud->folder().string()};
    ASSERT_EQ(runChildProcess(other).exitStatus, 0);
    // Waits up to ten seconds while the loop runs, until the exchange replaces the local accounts
    // with the newer copy.
    EXPECT_TRUE(loop.runUntil([&] { return store->accounts() == std::vector<Account>{elsewhere}; },
                              std::chrono::seconds(10)));
}
