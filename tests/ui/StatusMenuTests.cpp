// The tray menu against a real accounts store in a temporary home and its own status model; only the
// commands the entries run are recorded.
#include "UiTestSupport.h"
#include "app/MenuBarStatusManager.h"
#include "support/TestSupport.h"
#include "ui/StatusMenu.h"

#include <QAction>
#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// Fake update source whose title and offer flag a test can change between refreshes; it counts
// install requests instead of installing.
struct OfferingUpdates final : UpdateMenuItemSource {
    std::string title = "Update server not available.";
    bool offers = false;
    int installs = 0;
    std::string menuTitle() const override { return title; }
    bool offersUpdate() const override { return offers; }
    void installPendingUpdate() override { ++installs; }
};

class StatusMenuTest : public IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        // Built only after the base SetUp, so the account store is created inside the temporary
        // home.
        accounts.emplace();
        menu.emplace(ui::StatusMenu::Environment{
            .model = model,
            .accounts = *accounts,
            .mountPoint = [this] { return mountPoint; },
            .syncNow = [this] { calls.push_back("syncNow"); },
            .toggleSyncPaused =
                [this] {
                    // Flips the model's pause flag and redraws the menu, so a triggered sync row
                    // shows the new state at once.
                    model.setSyncPaused(!model.syncPaused());
                    menu->refresh();
                },
            .openWindow = [this](const std::string& id) { calls.push_back("open " + id); },
            .openFolder =
                [this](const std::filesystem::path& folder) { calls.push_back("folder " + folder.string()); },
            .quit = [this] { calls.push_back("quit"); },
            .beep = [this] { calls.push_back("beep"); },
        });
    }

    // Finds an entry by object name. A missing entry only records a failure and returns null, so
    // the caller's next call on it will crash the test.
    QAction* entry(const char* name) {
        auto* action = menu->menu().findChild<QAction*>(name);
        EXPECT_NE(action, nullptr) << name;
        return action;
    }
    QString text(const char* name) { return entry(name)->text(); }

    // The account in use, made usable for syncing.
    void useWebDAVAccount(const std::string& name) {
        // A host, a username and a passed connection test are what make the account usable for
        // Sync now. replaceWith leaves it as the only account and makes it the current one.
        auto account = AccountManager::makeDefaultAccount();
        account.displayName = name;
        account.config.protocolType = SyncProtocol::webdav;
        account.config.host = "dav.example.org";
        account.config.username = "ann";
        account.config.connectionTestCompleted = true;
        accounts->replaceWith({account}, account.id);
    }

    MenuBarStatusManager model;
    std::optional<AccountManager> accounts;
    std::optional<ui::StatusMenu> menu;
    std::optional<std::filesystem::path> mountPoint;
    std::vector<std::string> calls;
};

// With the default account and an untouched model, the menu lists the 13 rows below. Separators
// are written as "---" and every other row as object name and text.
TEST_F(StatusMenuTest, HoldsThirteenEntriesInOrder) {
    QStringList shown;
    for (const auto* action : menu->menu().actions())
        shown << (action->isSeparator() ? QString("---") : action->objectName() + "=" + action->text());
    const QStringList expected = {"accountLine=Active: Account 1 [SFTP]",
                                  "syncRow=Sync: OK",
                                  "---",
                                  "syncNow=Sync now",
                                  "openDrive=Open Drive",
                                  "settings=Settings",
                                  "---",
                                  "appUpdate=v" TARNWICK_VERSION " is up to date.",
                                  "help=Help",
                                  "debug=Debug",
                                  "uninstall=Uninstall",
                                  "---",
                                  "quit=Quit Tarnwick"};
    EXPECT_EQ(shown.join(" | ").toStdString(), expected.join(" | ").toStdString());
    // The account line is for information only and cannot be chosen, while the sync row acts as an
    // on/off switch that starts checked.
    EXPECT_FALSE(entry("accountLine")->isEnabled());
    EXPECT_TRUE(entry("syncRow")->isCheckable());
    EXPECT_TRUE(entry("syncRow")->isChecked());
}

TEST_F(StatusMenuTest, WindowEntriesOpenTheirWindowsAndQuitQuits) {
    for (const auto* name : {"settings", "help", "debug", "uninstall", "quit"})
        entry(name)->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"open settings", "open help", "open debug", "open uninstall",
                                               "quit"}));
}

TEST_F(StatusMenuTest, WithoutAnAccountTheLineShowsADashAndSyncNowBeeps) {
    // Removes the only account. The line then shows a dash but still adds the free space: 30 used
    // of 100 gives 70% free.
    accounts->removeAccount(*accounts->currentAccountId());
    model.assignLastRemoteDiskSpace(RemoteDiskSpace{30, 100});
    menu->refresh();
    EXPECT_EQ(text("accountLine"), "Active: \u2014 \u2022 70% free");
    entry("syncNow")->trigger();
    EXPECT_EQ(calls, std::vector<std::string>{"beep"});
}

TEST_F(StatusMenuTest, TheAccountLineShowsProtocolAndFreeSpace) {
    useWebDAVAccount("Home");
    // The first value is used space and the second is the total, with free space truncated to a
    // whole percent. For example, 1 of 3 gives 66%, and 150 of 100 gives -50%. A total of 0 drops
    // the free-space part, just like having no value at all.
    const std::vector<std::pair<std::optional<RemoteDiskSpace>, QString>> cases = {
        {std::nullopt, "Active: Home [WebDAV]"},
        {RemoteDiskSpace{30, 100}, "Active: Home [WebDAV] \u2022 70% free"},
        {RemoteDiskSpace{1, 3}, "Active: Home [WebDAV] \u2022 66% free"},
        {RemoteDiskSpace{150, 100}, "Active: Home [WebDAV] \u2022 -50% free"},
        {RemoteDiskSpace{0, 0}, "Active: Home [WebDAV]"},
    };
    for (const auto& [space, line] : cases) {
        model.assignLastRemoteDiskSpace(space);
        menu->refresh();
        EXPECT_EQ(text("accountLine"), line);
    }
}

TEST_F(StatusMenuTest, SyncNowRunsOnlyForAUsableAccountThatIsNotPaused) {
    entry("syncNow")->trigger(); // the default account has no host and no passed test
    useWebDAVAccount("Home");
    entry("syncNow")->trigger();
    model.setSyncPaused(true);
    entry("syncNow")->trigger();
    // The first press beeps because the account is unusable. The second press runs a sync, and the
    // third beeps because syncing is paused.
    EXPECT_EQ(calls, (std::vector<std::string>{"beep", "syncNow", "beep"}));
}

TEST_F(StatusMenuTest, PausedRowIgnoresTheErrorAndResumingShowsIt) {
    // The stored error is ignored while paused: the row reads "Sync: Paused" and is unchecked.
    model.assignLastSyncErrorMessage("Server not reachable.");
    model.setSyncPaused(true);
    menu->refresh();
    EXPECT_EQ(text("syncRow"), "Sync: Paused");
    EXPECT_FALSE(entry("syncRow")->isChecked());

    entry("syncRow")->trigger(); // the user turns the switch on
    EXPECT_FALSE(model.syncPaused());
    // Once resumed, the row shows the stored error instead of "Sync: OK". Clearing the error to an
    // empty string brings "Sync: OK" back.
    EXPECT_EQ(text("syncRow"), "Server not reachable.");
    EXPECT_TRUE(entry("syncRow")->isChecked());

    model.assignLastSyncErrorMessage("");
    menu->refresh();
    EXPECT_EQ(text("syncRow"), "Sync: OK");
}

TEST_F(StatusMenuTest, ARunInProgressShowsItsProgressGreyedOut) {
    useWebDAVAccount("Home");
    model.setSyncRunActive(true);
    menu->refresh();
    // An active run with no file count shows an ellipsis, and with a count shows "n/m files
    // synced". In both cases the entry is greyed out, so triggering it records nothing.
    EXPECT_EQ(text("syncNow"), "Syncing\u2026");
    model.setSyncRunFileProgress(3, 10);
    menu->refresh();
    EXPECT_EQ(text("syncNow"), "3/10 files synced");
    EXPECT_FALSE(entry("syncNow")->isEnabled());
    entry("syncNow")->trigger();
    EXPECT_TRUE(calls.empty());

    model.setSyncRunActive(false);
    menu->refresh();
    EXPECT_EQ(text("syncNow"), "Sync now");
    // After the run ends, the entry returns to its normal label and becomes usable again.
    EXPECT_TRUE(entry("syncNow")->isEnabled());
}

TEST_F(StatusMenuTest, OpenDriveOpensAnExistingMountPointAndBeepsOtherwise) {
    entry("openDrive")->trigger();
    mountPoint = home() / "Tarnwick";
    entry("openDrive")->trigger();
    std::filesystem::create_directories(*mountPoint);
    entry("openDrive")->trigger();
    // With no mount point the entry beeps, and with a path that does not exist yet it also beeps.
    // Only after the directory is created does it hand the folder over to be opened.
    EXPECT_EQ(calls, (std::vector<std::string>{"beep", "beep", "folder " + mountPoint->string()}));
}

TEST_F(StatusMenuTest, TheUpdateEntryCanBeChosenOnlyWhenAnUpdateIsOffered) {
    // With no update source set, the entry is disabled.
    EXPECT_FALSE(entry("appUpdate")->isEnabled());
    OfferingUpdates updates;
    menu->setUpdateSource(&updates);
    menu->refresh();
    EXPECT_EQ(text("appUpdate"), "Update server not available.");
    EXPECT_FALSE(entry("appUpdate")->isEnabled());

    updates.title = "Update to v2.0 now.";
    updates.offers = true;
    // The menu reads the title and the offer flag again on each refresh. Triggering an enabled
    // entry asks the source to install exactly once.
    menu->refresh();
    EXPECT_EQ(text("appUpdate"), "Update to v2.0 now.");
    ASSERT_TRUE(entry("appUpdate")->isEnabled());
    entry("appUpdate")->trigger();
    EXPECT_EQ(updates.installs, 1);
}

} // namespace
} // namespace tarnwick::test
