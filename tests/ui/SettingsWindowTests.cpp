// The Settings window headless over real services (accounts store, settings manager, folder drive,
// keyring file): the form's rows and ports, account management, the save's refusals and success, the
// secure folder's key-change alerts, and the lines of the account in use.
#include "SettingsWindowFixture.h"
#include "config/AccountsCloudPayload.h"
#include "platform/ReferenceDate.h"
#include "securefolder/SecureFolderKeyManager.h"
#include "sync/DeletionBrake.h"
#include "ui/HelpTexts.h"
#include "ui/settings/BackgroundTask.h"

#include <QGroupBox>
#include <QPushButton>
#include <gmock/gmock.h>

namespace tarnwick::test {
namespace {

using ::testing::MatchesRegex;

TEST_F(SettingsWindowTest, ShowsTheFourSectionsWithTheAccountInUseSelected) {
    // A new isolated home's services hold exactly one account, which is current.
    open();
    EXPECT_EQ(window->windowTitle(), "Settings");
    EXPECT_EQ(window->minimumSize(), QSize(340, 820));
    EXPECT_EQ(find<QAbstractButton>("cloudSyncSwitch")->text(), "Sync accounts through the cloud store");
    EXPECT_TRUE(find<QLabel>("cloudSyncNote")->text().contains("passwords"));
    EXPECT_EQ(find<QGroupBox>("accountsSection")->title(), "Accounts");
    const auto current = *services->accounts().currentAccount();
    EXPECT_EQ(find<QGroupBox>("activeAccountSection")->title(),
              QString::fromStdString("Active account: " + current.displayName));
    EXPECT_EQ(find<QGroupBox>("statusSection")->title(), "Status");
    EXPECT_EQ(window->selectedAccountId(), current.id);
    auto* picker = find<QComboBox>("accountPicker");
    ASSERT_EQ(picker->count(), 2);
    // The em dash entry stands for no account. With the single account the picker has 2 entries.
    EXPECT_EQ(picker->itemText(0), "\u2014");
    EXPECT_EQ(picker->currentText(), QString::fromStdString(current.displayName));
    EXPECT_TRUE(shown("inUseLabel"));
    EXPECT_FALSE(shown("useButton"));
    EXPECT_FALSE(enabled("deleteButton")); // the only account
    EXPECT_EQ(find<QAbstractButton>("sidebarButton")->text(), "Add to file manager favorites");
    EXPECT_EQ(text("freeSpaceLabel"), "Remote free space: not available yet (sync or Test).");

    // Switching the mirroring on goes to the settings manager.
    click("cloudSyncSwitch");
    // Ticking the switch writes straight to the settings manager, with no save needed.
    EXPECT_TRUE(services->settings().syncCredentialsWithiCloud());

    // Picking "—" hides the form.
    choose("accountPicker", "\u2014");
    // With the em dash chosen, there is no selected account id, and the connection form
    // disappears.
    EXPECT_EQ(window->selectedAccountId(), std::nullopt);
    EXPECT_FALSE(shown("connectionForm"));
}

TEST_F(SettingsWindowTest, TheFormShowsTheRowsOfItsProtocolAndKeyModeAndFollowsThePort) {
    open();
    struct Step {
        const char* protocol;
        // Each step picks a protocol, optionally picks an FTPS mode, and then states the port and
        // rows expected.
        const char* ftpsMode; // none: leave it
        QString port;
        bool ftpsRows;
    };
    // The six steps run in order: FTPS starts explicit on 21, Implicit gives 990, and WebDAV gives
    // 443. Back on FTPS the port is 990 again, so the mode chosen earlier is kept. Explicit
    // returns to 21, and SFTP gives 22.
    for (const auto& step : {Step{"FTPS", nullptr, "21", true}, Step{"FTPS", "Implicit", "990", true},
                             Step{"WebDAV", nullptr, "443", false}, Step{"FTPS", nullptr, "990", true},
                             Step{"FTPS", "Explicit", "21", true}, Step{"SFTP", nullptr, "22", false}}) {
        SCOPED_TRACE(std::string(step.protocol) + " " + (step.ftpsMode ? step.ftpsMode : ""));
        choose("protocolPicker", step.protocol);
        if (step.ftpsMode)
            choose("ftpsModePicker", step.ftpsMode);
        EXPECT_EQ(find<QLineEdit>("portField")->text(), step.port);
        EXPECT_EQ(shown("ftpsModePicker"), step.ftpsRows);
        EXPECT_EQ(shown("verifyCertificateSwitch"), step.ftpsRows);
        for (const auto* always : {"accountNameField", "hostField", "usernameField", "passwordField",
                                   "rootPathField", "secureFolderSwitch"})
            EXPECT_TRUE(shown(always)) << always;
    }
    // The key mode rows appear only once the secure folder is switched on. The password and
    // remember rows appear only in custom mode.
    EXPECT_FALSE(shown("keyModeAuto"));
    click("secureFolderSwitch");
    EXPECT_TRUE(shown("keyModeAuto"));
    EXPECT_TRUE(shown("keyModeCustom"));
    EXPECT_FALSE(shown("secureFolderPasswordField"));
    click("keyModeCustom");
    EXPECT_TRUE(shown("secureFolderPasswordField"));
    EXPECT_TRUE(shown("rememberOnDeviceSwitch"));
}

TEST_F(SettingsWindowTest, AnEditResetsTheTestedStateAndTheTestNeedsHostAndUser) {
    // The stored account is marked as tested, so the window opens with Sync now enabled.
    auto config = AccountManager::newAccountConfiguration();
    config.host = "files.example.org";
    config.username = "ann";
    config.connectionTestCompleted = true;
    auto& accounts = services->accounts();
    accounts.updateAccount({accounts.currentAccount()->id, "Tested", config});
    open();
    EXPECT_TRUE(enabled("syncNowButton"));
    EXPECT_EQ(find<QWidget>("syncNowButton")->toolTip(), "Sync the drive with the server.");
    EXPECT_TRUE(enabled("testButton"));
    // Any edit to the connection clears the tested state and disables Sync now, with a tooltip
    // saying why.
    type("hostField", "other.example.org");
    EXPECT_FALSE(window->activeAccountTestPassed());
    EXPECT_FALSE(enabled("syncNowButton"));
    EXPECT_EQ(find<QWidget>("syncNowButton")->toolTip(), "Run Test first (and succeed) to enable Sync.");
    // The test needs both a host and a user, so an empty username disables Test.
    type("usernameField", "");
    EXPECT_FALSE(enabled("testButton"));
}

TEST_F(SettingsWindowTest, AddDeleteAndUseManageTheAccounts) {
    open();
    const auto first = *services->accounts().currentAccount();
    // Add appends an account named after the new count, "Account 2", and selects it. It starts
    // with port 22 and root "/", and the picker shows it.
    click("addAccountButton");
    const auto& accounts = services->accounts().accounts();
    ASSERT_EQ(accounts.size(), 2u);
    const auto added = accounts.back();
    EXPECT_EQ(added.displayName, "Account 2");
    EXPECT_EQ(window->selectedAccountId(), added.id);
    EXPECT_EQ(find<QLineEdit>("accountNameField")->text(), "Account 2");
    EXPECT_EQ(find<QLineEdit>("portField")->text(), "22");
    EXPECT_EQ(find<QLineEdit>("rootPathField")->text(), "/");
    EXPECT_EQ(find<QComboBox>("accountPicker")->currentText(), "Account 2");
    EXPECT_TRUE(shown("useButton"));
    EXPECT_TRUE(enabled("deleteButton"));

    // "Use": the switch runs until the drive is back; a second press in the meantime does nothing.
    find<QAbstractButton>("useButton")->click();
    // The account becomes current as soon as Use is pressed. switchingAccountId stays set until
    // the drive is back.
    EXPECT_EQ(window->switchingAccountId(), added.id);
    EXPECT_FALSE(enabled("useButton"));
    EXPECT_FALSE(enabled("addAccountButton"));
    EXPECT_EQ(services->accounts().currentAccountId(), added.id);
    // The wait for the switch lasts up to 20 s.
    ASSERT_TRUE(processEventsUntil([&] { return !window->switchingAccountId(); }, 20000));
    EXPECT_TRUE(shown("inUseLabel"));
    EXPECT_TRUE(enabled("addAccountButton"));
    EXPECT_EQ(find<QGroupBox>("activeAccountSection")->title(), "Active account: Account 2");
    // When the switch ends, the new account has a mounted sync folder.
    EXPECT_TRUE(services->volume().currentSyncFolderURL().has_value());

    // Deleting the account in use: the other one is selected and in use, and the last one stays.
    click("deleteButton");
    ASSERT_EQ(services->accounts().accounts().size(), 1u);
    EXPECT_EQ(services->accounts().currentAccountId(), first.id);
    EXPECT_EQ(window->selectedAccountId(), first.id);
    EXPECT_EQ(find<QLineEdit>("accountNameField")->text(), QString::fromStdString(first.displayName));
    EXPECT_FALSE(enabled("deleteButton"));
    // Deleting the account in use starts a switch back to the first account, and the test waits
    // for it before the next checks.
    ASSERT_TRUE(processEventsUntil([&] { return !window->switchingAccountId(); }, 20000));
    // The picker holds 2 entries again: the em dash and the account that remains.
    EXPECT_EQ(find<QComboBox>("accountPicker")->count(), 2);
}

TEST_F(SettingsWindowTest, SaveRefusesWhatItCannotStoreAndStoresTheRest) {
    open();
    const auto id = *window->selectedAccountId();
    const auto before = *services->accounts().account(id);
    type("hostField", "files.example.org");
    type("usernameField", "ann");
    struct Refusal {
        const char* field;
        QString value;
        QString message;
    };
    // After each refusal the loop restores port 22 and root "/", so in the next round only the
    // refused field is wrong.
    for (const auto& refusal :
         {Refusal{"portField", "70000", "Invalid port"}, Refusal{"portField", "", "Invalid port"},
          Refusal{"rootPathField", "   ", "Root path is required for SFTP"}}) {
        SCOPED_TRACE(refusal.value.toStdString());
        type(refusal.field, refusal.value);
        click("saveButton");
        EXPECT_EQ(text("saveMessage"), refusal.message);
        type("portField", "22");
        type("rootPathField", "/");
    }
    click("secureFolderSwitch");
    click("keyModeCustom");
    click("saveButton");
    EXPECT_EQ(text("saveMessage"), "Enter a password for Secure Folder");
    // The stored configuration equals the one from before, so no refused save wrote anything.
    EXPECT_EQ(services->accounts().account(id)->config, before.config);

    // The SFTP test refuses the blank root too, before any connection.
    type("rootPathField", "   ");
    click("testButton");
    EXPECT_EQ(text("testMessage"), "Root path is required for SFTP");
    // Spaces around the root path are trimmed on save, and it is stored as "/data".
    type("rootPathField", " /data ");

    // Auto key mode needs no password. The save creates the account's key in the keyring.
    click("keyModeAuto");
    // Spaces around the name are trimmed on save, and the picker shows the new name.
    type("accountNameField", "  Home server ");
    click("saveButton");
    ASSERT_TRUE(waitForText("saveMessage", "Saved"));
    const auto saved = *services->accounts().account(id);
    EXPECT_EQ(saved.displayName, "Home server");
    EXPECT_EQ(saved.config.host, "files.example.org");
    EXPECT_EQ(saved.config.rootPath, "/data");
    EXPECT_TRUE(saved.config.secureFolderEnabled);
    EXPECT_TRUE(SecureFolderKeyManager::getKey(id, SecureFolderKeyMode::autoKeychain).has_value());
    EXPECT_EQ(find<QComboBox>("accountPicker")->currentText(), "Home server");
    EXPECT_EQ(text("keyStatusLabel"), "Secure folder: Key ready.");
}

// An account whose server files are sealed with a remembered password: not in use, so a re-encryption
// cannot run, which shows the refusal instead of touching a server.
class SettingsKeyChangeTest : public SettingsWindowTest {
protected:
    // The sealed account is not current, and its stored key comes from "old password". The window
    // opens with that account selected.
    void SetUp() override {
        SettingsWindowTest::SetUp();
        auto config = AccountManager::newAccountConfiguration();
        config.host = "files.example.org";
        config.username = "ann";
        config.secureFolderEnabled = true;
        config.secureFolderKeyMode = SecureFolderKeyMode::customPassword;
        config.connectionTestCompleted = true;
        sealed = addStoredAccount("Sealed", config);
        oldKey = SecureFolderCrypto::deriveKey("old password", sealed.id);
        ASSERT_TRUE(SecureFolderKeyManager::saveDerivedKey(sealed.id, oldKey));
        open();
        choose("accountPicker", "Sealed");
    }

    Account sealed;
    SecureFolderKey oldKey;
};

TEST_F(SettingsKeyChangeTest, ANewPasswordAsksFirstAndCancelSavesNothing) {
    type("secureFolderPasswordField", "new password");
    // A connection change rides along with the key change, so the checks can see whether the save
    // stored anything.
    type("hostField", "changed.example.org");
    click("saveButton");
    auto* question = alert("replaceKeyAlert");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), "Change Secure Folder key?");
    // Cancel stores neither the host nor a new key, and shows no save message.
    question->findChild<QAbstractButton*>("cancelButton")->click();
    drainEvents();
    EXPECT_EQ(services->accounts().account(sealed.id)->config.host, "files.example.org");
    EXPECT_EQ(SecureFolderKeyManager::getKey(sealed.id, SecureFolderKeyMode::customPassword), oldKey);
    EXPECT_FALSE(shown("saveMessage"));

    // Re-encrypt: the account is not in use, so nothing is re-encrypted and nothing saved.
    click("saveButton");
    question = alert("replaceKeyAlert");
    ASSERT_NE(question, nullptr);
    // Re-encryption needs the account to be in use, so the save fails with that message. The save
    // button comes back, and nothing is stored.
    question->findChild<QAbstractButton*>("reencryptButton")->click();
    ASSERT_TRUE(waitForText("saveMessage", "Use this account (tap Use) and sync first, then Re-encrypt."));
    EXPECT_TRUE(enabled("saveButton"));
    EXPECT_EQ(services->accounts().account(sealed.id)->config.host, "files.example.org");
    EXPECT_EQ(SecureFolderKeyManager::getKey(sealed.id, SecureFolderKeyMode::customPassword), oldKey);

    // The remembered password again changes no key: it saves without asking.
    type("secureFolderPasswordField", "old password");
    // Typing "old password" gives the same key as the stored one, so there is no question and the
    // host change is saved.
    click("saveButton");
    ASSERT_TRUE(waitForText("saveMessage", "Saved"));
    EXPECT_EQ(services->accounts().account(sealed.id)->config.host, "changed.example.org");
}

TEST_F(SettingsKeyChangeTest, SwitchingToTheAutomaticKeyAsksFirstAndCancelKeepsThePassword) {
    // The custom mode radio is checked because of the account's stored key mode.
    EXPECT_TRUE(find<QAbstractButton>("keyModeCustom")->isChecked());
    click("keyModeAuto");
    auto* question = alert("switchToAutoAlert");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), "Switch to Auto (keyring)?");
    question->findChild<QAbstractButton*>("cancelButton")->click();
    drainEvents();
    EXPECT_TRUE(find<QAbstractButton>("keyModeCustom")->isChecked());
    EXPECT_TRUE(shown("secureFolderPasswordField"));

    // A failed re-encryption puts the password mode back as well.
    click("keyModeAuto");
    question = alert("switchToAutoAlert");
    ASSERT_NE(question, nullptr);
    question->findChild<QAbstractButton*>("reencryptButton")->click();
    // The failed re-encryption leaves custom mode checked, both in the form and in the stored
    // account.
    ASSERT_TRUE(waitForText("saveMessage", "Use this account (tap Use) and sync first, then Re-encrypt."));
    EXPECT_TRUE(find<QAbstractButton>("keyModeCustom")->isChecked());
    EXPECT_EQ(services->accounts().account(sealed.id)->config.secureFolderKeyMode,
              SecureFolderKeyMode::customPassword);
}

TEST_F(SettingsWindowTest, TheActiveAccountLinesFollowTheStatusModel) {
    // The model is filled before the window opens, so the lines shown at open come from these
    // values.
    auto& model = services->statusModel();
    const auto now = std::chrono::system_clock::now();
    model.assignNextSyncFireDate(now + std::chrono::seconds(30));
    // With {150, 100} the window shows "-50% free (0 B of 100 B)". The first value is taken from
    // the second: (100 - 150) / 100 gives -50%, and the free bytes are shown as 0.
    model.assignLastRemoteDiskSpace(RemoteDiskSpace{150, 100});
    model.assignLastSyncResultLine("12:00 \u00B7 Synced");
    open();
    // Either 29 or 30 is accepted, since a second may pass between the assignment and the reading.
    EXPECT_THAT(text("countdownLabel").toStdString(), MatchesRegex("Next automatic sync in (29|30)s"));
    EXPECT_EQ(text("lastResultLabel"), "12:00 \u00B7 Synced");
    EXPECT_EQ(text("freeSpaceLabel"),
              "Remote free space: -50% free (0 B of 100 B). Updated after each sync.");
    // Pausing hides the countdown and shows the paused line instead.
    model.setSyncPaused(true);
    drainEvents();
    EXPECT_FALSE(shown("countdownLabel"));
    EXPECT_EQ(text("pausedLabel"), "Sync paused");
    model.setSyncPaused(false);
    // A fire time in the past also hides the countdown.
    model.assignNextSyncFireDate(now - std::chrono::seconds(1));
    drainEvents();
    EXPECT_FALSE(shown("countdownLabel"));
    model.assignLastRemoteDiskSpace(std::nullopt);
    model.assignLastSyncResultLine({});
}

TEST_F(SettingsWindowTest, SyncNowShowsItsOutcomeAndAsksBeforeMassDeletions) {
    auto& accounts = services->accounts();
    auto config = accounts.currentAccount()->config;
    // The account is marked as tested, so Sync now is enabled.
    config.connectionTestCompleted = true;
    accounts.updateAccount({accounts.currentAccount()->id, "Tested", config});
    open();
    // A nullopt answer shows "Finished.". The already-running answer is shown as it is, while
    // other answers get a pointer to Help added.
    click("syncNowButton");
    EXPECT_EQ(text("refreshMessage"), "Finished.");
    syncAnswer = "Another sync is already running.";
    click("syncNowButton");
    EXPECT_EQ(text("refreshMessage"), "Another sync is already running.");
    syncAnswer = "Server unreachable.";
    click("syncNowButton");
    EXPECT_EQ(text("refreshMessage"),
              "Server unreachable. If the drive spins or doesn\u2019t appear, see Help.");

    // This builds a plan with 12 local deletions. massDeletionStop makes an answer from it that
    // the window turns into a question instead of a message.
    SyncPlan plan;
    for (int index = 0; index < 12; ++index) {
        PlannedLocalDeletion deletion;
        deletion.path = "f" + std::to_string(index);
        plan.localDeletions.push_back(deletion);
    }
    syncAnswer = SyncEngine::massDeletionStop(plan, 13);
    click("syncNowButton");
    EXPECT_THAT(text("deletionQuestion").toStdString(),
                ::testing::StartsWith("This sync would delete 12 file(s) on the drive"));
    EXPECT_FALSE(shown("refreshMessage"));
    // Keep hides the question without a new request. The count is 4: three earlier clicks plus the
    // one that asked.
    click("keepThemButton");
    EXPECT_FALSE(shown("deletionQuestionRow"));
    EXPECT_EQ(syncRequests, 4);

    // The fifth request asks again. With the answer then cleared, Delete sends a sixth request,
    // which finishes normally.
    click("syncNowButton");
    syncAnswer.reset();
    click("deleteThemButton");
    EXPECT_EQ(syncRequests, 6); // the allowed run
    EXPECT_EQ(text("refreshMessage"), "Finished.");
}

} // namespace
} // namespace tarnwick::test

namespace tarnwick::test {
namespace {

TEST_F(SettingsWindowTest, IntervalRemountAndSidebarActOnTheDrive) {
    open();
    choose("intervalPicker", "5 min");
    // The interval chosen in the window becomes the stored sync interval option.
    EXPECT_EQ(SyncIntervalOptions::current(), SyncIntervalOption::fiveMinutes);

    EXPECT_EQ(text("sidebarMessage"), QString());
    click("sidebarButton");
    // Before any mount, the sidebar button refuses and points to Remount.
    EXPECT_EQ(text("sidebarMessage"), "Drive not mounted. Use Remount drive first.");

    // The click goes to the button directly, so the disabled state can be checked while the
    // remount runs.
    find<QAbstractButton>("remountButton")->click();
    EXPECT_FALSE(enabled("remountButton"));
    ASSERT_TRUE(waitForText("remountMessage", "Drive remounted."));
    // A successful remount's message is green, like a passed test.
    EXPECT_EQ(find<QLabel>("remountMessage")->palette().color(QPalette::WindowText),
              QColor(0x1E, 0x8E, 0x3E));
    EXPECT_TRUE(enabled("remountButton"));
    click("sidebarButton");
    EXPECT_TRUE(text("sidebarMessage").startsWith("Added")) << text("sidebarMessage").toStdString();
    // The bookmark is written to the GTK 3 bookmarks file under the isolated home's config folder.
    EXPECT_TRUE(readFile(home() / "config" / "gtk-3.0" / "bookmarks").find("Tarnwick") != std::string::npos);
}

// A computer that joins: its blank account must not replace the others' accounts, so ticking the switch
// runs the exchange at once, as "tarnwick-cli cloud on" does; later additions and removals are pushed.
TEST_F(SettingsWindowTest, TheCloudSwitchExchangesAtOnceAndAccountChangesArePushed) {
    auto config = AccountManager::newAccountConfiguration();
    config.host = "files.example.org";
    config.username = "ann";
    config.lastModified = referenceSecondsNow();
    const std::vector<Account> theirs = {{Uuid::generate(), "Home", config},
                                         {Uuid::generate(), "Work", config}};
    auto& cloud = services->settings().iCloud();
    // The cloud payload holds both accounts, with "Work" as the current one.
    cloud.setData(kAccountsCloudKey,
                  encodeAccountsCloudPayload({theirs, theirs[1].id.text(), referenceSecondsNow()}));
    open();

    // Ticking the switch runs the exchange at once. The cloud accounts replace the local one, and
    // "Work" becomes current.
    click("cloudSyncSwitch");
    EXPECT_EQ(services->accounts().accounts(), theirs) << "the other computers' accounts came in";
    EXPECT_EQ(services->accounts().currentAccountId(), theirs[1].id);
    // The count is read back from what the cloud store holds now.
    const auto cloudAccounts = [&] { return services->settings().loadFromiCloud()->accounts.size(); };
    EXPECT_EQ(cloudAccounts(), 2u);

    // Adding an account pushes 3 accounts, and deleting "Home" pushes 2 again.
    click("addAccountButton");
    EXPECT_EQ(cloudAccounts(), 3u);
    choose("accountPicker", "Home"); // not in use
    click("deleteButton");
    EXPECT_EQ(cloudAccounts(), 2u);
}

TEST_F(SettingsWindowTest, TheCloudSwitchRestoresTheAccountsAfterARemovalOfLocalData) {
    auto config = AccountManager::newAccountConfiguration();
    config.host = "files.example.org";
    const std::vector<Account> saved = {{Uuid::generate(), "Saved", config}};
    services->settings().iCloud().setData(kAccountsCloudKey,
                                          encodeAccountsCloudPayload({saved, std::nullopt, 1.0}));
    // Ticking the switch restores the saved accounts and clears this cleanup flag.
    UserDefaults::standard().setBool("Tarnwick.didPreUninstallCleanup", true);
    open();
    click("cloudSyncSwitch");
    EXPECT_EQ(services->accounts().accounts(), saved);
    EXPECT_FALSE(UserDefaults::standard().boolForKey("Tarnwick.didPreUninstallCleanup"));
}

// The help names the window's own controls.
TEST_F(SettingsWindowTest, TheHelpNamesTheButtonsTheSettingsWindowHas) {
    open();
    // The help text is searched for each button's own title, in quotes.
    const std::string help = ui::HelpTexts::kMain;
    for (const char* button : {"testButton", "sidebarButton"}) {
        const auto title = find<QAbstractButton>(button)->text().toStdString();
        EXPECT_NE(help.find("\"" + title + "\""), std::string::npos) << title;
    }
    // Neither phrase may appear in the help.
    EXPECT_EQ(help.find("Test connection"), std::string::npos);
    EXPECT_EQ(help.find("listing method in Settings"), std::string::npos) << "Settings has no such control";
}

TEST(BackgroundTaskTest, WhateverTheWorkThrowsEndsInItsFailureCallback) {
    QObject context;
    std::optional<std::string> failure;
    bool done = false;
    // runInBackground catches an exception thrown by the work and delivers its message to the
    // failure callback. The success callback is never called.
    ui::runInBackground<int>(
        &context, []() -> int { throw std::runtime_error("disk on fire"); }, [&](int) { done = true; },
        [&](const std::string& message) { failure = message; });
    ASSERT_TRUE(processEventsUntil([&] { return failure.has_value(); }, 20000));
    EXPECT_EQ(*failure, "disk on fire");
    EXPECT_FALSE(done);
}

} // namespace
} // namespace tarnwick::test
