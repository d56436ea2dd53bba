// Two computers, each with its own home, sharing one cloud-store folder: one is this process with the
// store's watcher running, the other is tarnwick-cli.
#include "CliRunner.h"

#include "config/SettingsManager.h"
#include "platform/EventLoop.h"
#include "platform/ReferenceDate.h"

using namespace tarnwick;

namespace {

// Holds this computer's side: the shared folder, the cloud store, the account store and the
// settings built on both, all created in that order in SetUp.
class CloudBetweenHomesTest : public test::IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        // The loop becomes the main queue, so the store watcher's callbacks run when a test drives
        // the loop.
        MainQueue::install(&loop);
        sharedFolder = home() / "shared-cloud";
        cloud.emplace(sharedFolder);
        store.emplace();
        settings.emplace(*store, *cloud);
    }
    void TearDown() override {
        // Destroys the objects in reverse order of creation, before the main queue is uninstalled.
        settings.reset();
        store.reset();
        cloud.reset();
        MainQueue::install(nullptr);
        IsolatedHomeTest::TearDown();
    }

    // tarnwick-cli as the other computer's user runs it.
    ChildProcessResult otherComputer(std::vector<std::string> arguments) {
        // Copies this process's environment and points HOME, XDG_DATA_HOME and XDG_CONFIG_HOME
        // into otherHome, so the CLI keeps its own data and config apart from this side.
        ChildProcessRequest request;
        arguments.insert(arguments.begin(), TARNWICK_CLI_PATH);
        request.arguments = std::move(arguments);
        request.environment = currentEnvironment();
        (*request.environment)["HOME"] = otherHome.path().string();
        (*request.environment)["XDG_DATA_HOME"] = (otherHome.path() / "data").string();
        (*request.environment)["XDG_CONFIG_HOME"] = (otherHome.path() / "config").string();
        request.timeLimit = std::chrono::seconds(60);
        return runChildProcess(request);
    }
    // Display names in the store's order, for comparing whole lists.
    std::vector<std::string> accountNamesHere() const {
        std::vector<std::string> names;
        for (const auto& account : store->accounts())
            names.push_back(account.displayName);
        return names;
    }

    EventLoop loop;
    test::TemporaryFolder otherHome;
    std::filesystem::path sharedFolder;
    std::optional<CloudKeyValueStore> cloud;
    std::optional<AccountManager> store;
    std::optional<SettingsManager> settings;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(CloudBetweenHomesTest, AccountsTravelBothWaysAndComeBackAfterARemoval) {
    auto config = AccountManager::newAccountConfiguration();
    config.host = "home.example";
    config.password = "hunter2";
    // A lastModified of now makes this side's copy the newer one when it is first pushed.
    config.lastModified = referenceSecondsNow();
    store->replaceWith({Account{Uuid::generate(), "Home", config}}, std::nullopt);
    settings->setSyncCredentialsWithiCloud(true);
    ASSERT_EQ(settings->loadAndSyncFromiCloudIfNeeded(), CloudExchangeOutcome::pushedFirstCopy);
    // From here on, files the CLI writes into the shared folder reach this side through the
    // watcher.
    cloud->startWatching();

    // The other computer joins: its blank first account gives way to the accounts in the cloud store.
    ASSERT_EQ(
        otherComputer({"defaults", "set", CloudKeyValueStore::kFolderKey, sharedFolder.string()}).exitStatus,
        0);
    // The other computer is first pointed at the same shared folder through its own defaults, and
    // only then switches sync on.
    const auto joined = otherComputer({"cloud", "on"});
    ASSERT_EQ(joined.exitStatus, 0) << joined.standardError;
    EXPECT_TRUE(contains(joined.standardOutput, "with their passwords")) << joined.standardOutput;
    EXPECT_TRUE(contains(joined.standardOutput, "Accounts updated from the cloud store (newer)."))
        << joined.standardOutput;
    const auto status = otherComputer({"cloud", "status"});
    EXPECT_TRUE(contains(status.standardOutput, "Cloud copy written: ")) << status.standardOutput;
    EXPECT_TRUE(contains(status.standardOutput, "* Home")) << status.standardOutput;
    // Status lists the accounts without their passwords.
    EXPECT_FALSE(contains(status.standardOutput, "hunter2"));

    // A change made there reaches this computer through the watcher, the newer copy winning.
    ASSERT_EQ(otherComputer({"accounts", "add", "--name", "Travel"}).exitStatus, 0);
    const auto pushed = otherComputer({"cloud", "sync"});
    EXPECT_EQ(pushed.standardOutput, "Accounts pushed to the cloud store (local newer).\n")
        << pushed.standardError;
    // Waits for the watcher to bring in Travel, with a 10-second limit.
    EXPECT_TRUE(loop.runUntil([&] { return accountNamesHere().size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(accountNamesHere(), (std::vector<std::string>{"Home", "Travel"}));
    // The password set on this side is still there after the copy from the other computer won.
    EXPECT_EQ(store->accounts().front().config.password, "hunter2");

    // The other computer removes its local data; switching sync back on restores the accounts.
    const auto removed = otherComputer({"remove-local-data", "--yes"});
    ASSERT_EQ(removed.exitStatus, 0) << removed.standardError;
    // Removing local data leaves the other computer with a fresh default Account 1.
    EXPECT_TRUE(contains(otherComputer({"accounts", "list"}).standardOutput, "Account 1"));
    const auto restored = otherComputer({"cloud", "on"});
    EXPECT_TRUE(contains(restored.standardOutput, "Accounts restored from the cloud store after cleanup."))
        << restored.standardOutput;
    const auto listed = otherComputer({"accounts", "list"}).standardOutput;
    EXPECT_TRUE(contains(listed, "Home") && contains(listed, "Travel")) << listed;
    // The restored accounts replace the default one instead of being added beside it.
    EXPECT_FALSE(contains(listed, "Account 1")) << listed;
}
