/*
 * Checks AccountManager, which keeps the account list in accounts.json in the data folder and the
 * chosen account's id in UserDefaults under currentAccountId. Building a manager loads the file.
 * When the file is missing, the manager migrates a legacy config.json or creates a default Account
 * 1, and it replaces a stored choice that names no account with the first account. Changes go
 * through add, update, remove, replaceWith and reset, which write the file and publish on
 * changes(). Remount handler calls are counted only after running an EventLoop installed as the
 * main queue. The last test runs two managers over one file.
 */
#include "config/AccountManager.h"
#include "platform/EventLoop.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

using namespace tarnwick;
using tarnwick::test::readFile;
using tarnwick::test::writeFile;

namespace {

class AccountManagerTest : public test::IsolatedHomeTest {
protected:
    std::filesystem::path accountsFile() const { return dataFolder() / "accounts.json"; }
    std::optional<std::string> storedCurrentId() const {
        return UserDefaults::standard().stringForKey("currentAccountId");
    }
    // Each call gets a fresh id, so accounts made with the same name still differ.
    static Account namedAccount(const std::string& name) {
        return Account{Uuid::generate(), name, AccountManager::newAccountConfiguration()};
    }
    // A store holding the given accounts, as a later start would load it.
    void storeAccounts(const std::vector<Account>& accounts) {
        // Writes the file directly, without going through a manager, so the next manager built
        // loads these accounts as found on disk.
        writeFile(accountsFile(), encodeAccountsFile(accounts));
    }
};

} // namespace

TEST_F(AccountManagerTest, FirstStartCreatesAccountOneAndStoresIt) {
    AccountManager store;
    ASSERT_EQ(store.accounts().size(), 1u);
    const auto& account = store.accounts().front();
    EXPECT_EQ(account.displayName, "Account 1");
    EXPECT_EQ(account.config.port, 22);
    EXPECT_EQ(account.config.rootPath, "/");
    EXPECT_FALSE(account.config.connectionTestCompleted);
    EXPECT_EQ(store.currentAccountId(), account.id);
    EXPECT_EQ(storedCurrentId(), account.id.text());
    // The file written on first start decodes back to exactly the list in memory.
    EXPECT_EQ(decodeAccountsFile(readFile(accountsFile())), store.accounts());

    struct stat status {};
    ASSERT_EQ(::stat(accountsFile().c_str(), &status), 0);
    // Only the owner may read or write the file, which is the 0600 permission mode.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the accounts file holds passwords";
}

TEST_F(AccountManagerTest, MigratesALegacyConfigurationAndLeavesItInPlace) {
    const std::string legacy =
        R"({"host":"old.example","port":2022,"username":"u","password":"p","rootPath":"/x"})";
    writeFile(dataFolder() / "config.json", legacy);
    AccountManager store;
    ASSERT_EQ(store.accounts().size(), 1u);
    EXPECT_EQ(store.accounts().front().displayName, "Account 1");
    EXPECT_EQ(store.accounts().front().config.host, "old.example");
    // The migrated account counts as tested, because the legacy record has no
    // connectionTestCompleted key and AppGroupConfig decoding treats a missing flag as true.
    EXPECT_TRUE(store.accounts().front().config.connectionTestCompleted);
    EXPECT_EQ(store.currentAccountId(), store.accounts().front().id);
    // Migration reads config.json but does not rewrite or delete it.
    EXPECT_EQ(readFile(dataFolder() / "config.json"), legacy);
    EXPECT_TRUE(std::filesystem::exists(accountsFile()));
}

TEST_F(AccountManagerTest, AnUndecodableLegacyFileGivesTheDefaultAccount) {
    // This record lacks the port, username, password and rootPath keys that decoding requires, so
    // migration fails and a blank default account takes its place.
    writeFile(dataFolder() / "config.json", R"({"host":"old.example"})");
    AccountManager store;
    ASSERT_EQ(store.accounts().size(), 1u);
    EXPECT_EQ(store.accounts().front().config.host, "");
}

TEST_F(AccountManagerTest, ACorruptAccountsFileLeavesNoAccountsAndIsKept) {
    // A file that exists but does not decode gives an empty list, not a default account, and the
    // manager does not overwrite it.
    writeFile(accountsFile(), "[{\"id\":");
    AccountManager store;
    EXPECT_TRUE(store.accounts().empty());
    EXPECT_FALSE(store.currentAccountId());
    EXPECT_EQ(readFile(accountsFile()), "[{\"id\":");
}

TEST_F(AccountManagerTest, AStoredChoiceThatNamesNoAccountFallsBackToTheFirst) {
    const auto first = namedAccount("A"), second = namedAccount("B");
    storeAccounts({first, second});
    UserDefaults::standard().setString("currentAccountId", Uuid::generate().text());
    AccountManager store;
    EXPECT_EQ(store.currentAccountId(), first.id);
    EXPECT_EQ(storedCurrentId(), first.id.text());

    UserDefaults::standard().setString("currentAccountId", second.id.text());
    // A stored choice that names an account is kept by the next manager built.
    EXPECT_EQ(AccountManager().currentAccountId(), second.id);
}

TEST_F(AccountManagerTest, RemovingTheCurrentAccountChoosesTheFirstRemaining) {
    const auto a = namedAccount("A"), b = namedAccount("B"), c = namedAccount("C");
    storeAccounts({a, b, c});
    UserDefaults::standard().setString("currentAccountId", b.id.text());
    AccountManager store;
    // Removing the current account moves the choice to the first one remaining, A, not to the next
    // one in the list, C.
    store.removeAccount(b.id);
    EXPECT_EQ(store.currentAccountId(), a.id);
    EXPECT_EQ(decodeAccountsFile(readFile(accountsFile())).size(), 2u);

    store.removeAccount(a.id);
    store.removeAccount(c.id);
    EXPECT_FALSE(store.currentAccountId());
    // With no accounts left, the stored choice is removed as well as cleared in memory.
    EXPECT_FALSE(storedCurrentId());
}

TEST_F(AccountManagerTest, UpdatingAnUnknownAccountWritesNothing) {
    AccountManager store;
    // The file is deleted so that any write from the update would show up as a new file.
    std::filesystem::remove(accountsFile());
    store.updateAccount(namedAccount("stranger"));
    EXPECT_EQ(store.accounts().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(accountsFile()));
}

TEST_F(AccountManagerTest, AddingKeepsTheCurrentAccountAndNotifiesObservers) {
    AccountManager store;
    const auto original = store.currentAccountId();
    std::vector<AccountsChange> heard;
    store.changes().subscribe([&](AccountsChange change) { heard.push_back(change); });
    store.addAccount(namedAccount("Second"));
    EXPECT_EQ(store.currentAccountId(), original);
    // Adding an account publishes one accounts change. The current id is unchanged, so no other
    // kind of change is published.
    EXPECT_EQ(heard, std::vector<AccountsChange>{AccountsChange::accounts});
    // A new manager reads the file, which shows that the add was written to disk.
    EXPECT_EQ(AccountManager().accounts().size(), 2u) << "the file holds the new list";
}

TEST_F(AccountManagerTest, ReplaceWithKeepsAKnownCurrentIdAndIgnoresAnEmptyList) {
    EventLoop loop;
    MainQueue::install(&loop);
    AccountManager store;
    int remounts = 0;
    store.setRemountHandler([&] { ++remounts; });
    const auto before = store.accounts();

    // An empty replacement list is ignored, so the loaded accounts stay.
    store.replaceWith({}, std::nullopt);
    EXPECT_EQ(store.accounts(), before);

    const auto x = namedAccount("X"), y = namedAccount("Y");
    store.replaceWith({x, y}, y.id);
    EXPECT_EQ(store.currentAccountId(), y.id);
    // An unknown current id falls back to the first account of the new list, X.
    store.replaceWith({x, y}, Uuid::generate());
    EXPECT_EQ(store.currentAccountId(), x.id);
    loop.runUntilIdle();
    // Two remounts, one for each call that moved the current account: from the first account to Y,
    // then from Y to X. The ignored empty list adds none.
    EXPECT_EQ(remounts, 2);
    // The loop is a local that dies with this test, so it is removed as the main queue first.
    MainQueue::install(nullptr);
}

TEST_F(AccountManagerTest, ResetLeavesOneFreshDefaultAccount) {
    AccountManager store;
    store.addAccount(namedAccount("Second"));
    const auto oldId = store.accounts().front().id;
    store.resetToCleanState();
    ASSERT_EQ(store.accounts().size(), 1u);
    EXPECT_NE(store.accounts().front().id, oldId);
    EXPECT_EQ(store.accounts().front().displayName, "Account 1");
    EXPECT_EQ(storedCurrentId(), store.accounts().front().id.text());
}

// tarnwick-cli and the tray program each hold the accounts: every change starts from what the other
// wrote, and the account in use follows the stored choice.
TEST_F(AccountManagerTest, ChangesOfAnotherProcessAreReadBeforeEveryWriteAndNeverLost) {
    EventLoop loop;
    MainQueue::install(&loop);
    AccountManager tray;
    // Both managers share one accounts file and one stored choice, just as two processes do.
    AccountManager cli;
    int remounts = 0;
    tray.setRemountHandler([&] { ++remounts; });
    const auto second = namedAccount("Second");
    cli.addAccount(second);
    cli.setCurrentAccount(second.id);

    auto first = tray.accounts().front();
    first.displayName = "Renamed";
    // The tray still holds its start-up list of one account. Its write must merge with the list on
    // disk, not replace it.
    tray.updateAccount(first); // without having looked at the file since its start
    ASSERT_EQ(tray.accounts().size(), 2u);
    // The tray takes on the account that cli chose, because the choice was read again along with
    // the file.
    EXPECT_EQ(tray.currentAccountId(), second.id);
    const auto onDisk = decodeAccountsFile(readFile(accountsFile()));
    ASSERT_EQ(onDisk.size(), 2u);
    EXPECT_EQ(onDisk[0].displayName, "Renamed");
    EXPECT_EQ(onDisk[1], second);
    loop.runUntilIdle();
    EXPECT_EQ(remounts, 1) << "the drive follows the account put in use elsewhere";

    cli.removeAccount(first.id);
    // Only a reload picks up a removal done elsewhere, because the tray makes no write here.
    tray.applyChangesFromDisk();
    EXPECT_EQ(tray.accounts(), std::vector<Account>{second});
    MainQueue::install(nullptr);
}
