// The Settings window against the loopback OpenSSH server: the test runs off the main thread and
// records what it found, a save keeps the tested state, and a new secure-folder password re-encrypts
// the server's copies before the account is saved.
#include "SettingsWindowFixture.h"
#include "SftpTestServers.h"
#include "remote/sftp/SshKeyPassphrases.h"
#include "securefolder/SecureFolderKeyManager.h"

#include <QPushButton>

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// Every test here starts from an SFTP account on the loopback OpenSSH shell server. Its host,
// port, user, password and a per-test remote folder are typed into the form but not yet saved.
class SettingsWindowServerTest : public SettingsWindowTest {
protected:
    void SetUp() override {
        SettingsWindowTest::SetUp();
        account = requireSftpAccount(SftpServerKind::openSshShell);
        // The server folder for this test. Its remote() path becomes the root path, and local() is
        // where the server's files can be read directly.
        server.emplace(*account);
        open();
        type("hostField", QString::fromStdString(account->host));
        type("portField", QString::number(account->port));
        type("usernameField", QString::fromStdString(account->username));
        type("passwordField", QString::fromStdString(account->password));
        type("rootPathField", QString::fromStdString(server->remote()));
    }

    // Presses "Test" and waits for its line; the press itself must return before the test ends.
    QString runTest() {
        // click() returns before the test completes. busy() being true right after the click shows
        // that the connection runs off the main thread.
        find<QAbstractButton>("testButton")->click();
        EXPECT_TRUE(window->busy()) << "the test ran on the main thread";
        EXPECT_TRUE(shown("testProgress"));
        EXPECT_FALSE(enabled("testButton"));
        // The wait for busy() to clear lasts up to 60 s.
        EXPECT_TRUE(processEventsUntil([&] { return !window->busy(); }, 60000));
        return text("testMessage");
    }

    std::string serverCopyOpenedWith(const std::string& relative, const SecureFolderKey& key) const {
        // The sealed copy is read straight from the server's folder on disk and decrypted with the
        // given key.
        const auto sealed = readFile(server->local() / relative);
        const auto plain =
            SecureFolderCrypto::decrypt(std::vector<std::uint8_t>(sealed.begin(), sealed.end()), key);
        return std::string(plain.begin(), plain.end());
    }

    // The account tested, sealed with a first password, its drive mounted with one secure file that
    // is on the server too. Returns the drive root.
    fs::path sealedAccountWithASecureFile() {
        // The id is taken before the first save. It is the current account's id.
        const auto id = *window->selectedAccountId();
        click("saveButton");
        EXPECT_TRUE(waitForText("saveMessage", "Saved"));
        // A leading check mark marks a passed test.
        EXPECT_EQ(runTest().left(1), "\u2713");
        click("secureFolderSwitch");
        click("keyModeCustom");
        type("secureFolderPasswordField", "first password");
        click("saveButton");
        EXPECT_TRUE(waitForText("saveMessage", "Saved"));
        EXPECT_EQ(SecureFolderKeyManager::getKey(id, SecureFolderKeyMode::customPassword),
                  SecureFolderCrypto::deriveKey("first password", id));
        std::optional<DriveMountResult> mounted;
        services->remountDrive(false, [&](const DriveMountResult& result) { mounted = result; });
        EXPECT_TRUE(processEventsUntil([&] { return mounted.has_value(); }, 20000));
        // If the mount failed, the path falls back to one under home. The expectation above then
        // reports the failure, and an empty optional is never dereferenced.
        const auto root = mounted && mounted->folder ? *mounted->folder : home() / "nowhere";
        writeFile(root / "@TarnVault" / "note.txt", "secret note");
        // The drive's "@TarnVault" folder matches ".@TarnVault" on the server. Making that folder
        // gives the re-encryption a server copy to rewrite.
        server->makeDirectory(".@TarnVault");
        return root;
    }

    void pressSaveAndReencrypt() {
        click("saveButton");
        // The method waits for the key-change question and presses re-encrypt. It does not wait
        // for the save that follows.
        auto* question = alert("replaceKeyAlert");
        ASSERT_NE(question, nullptr);
        question->findChild<QAbstractButton*>("reencryptButton")->click();
    }

    std::optional<SftpTestAccount> account;
    std::optional<ServerFolder> server;
};

TEST_F(SettingsWindowServerTest, APassedTestIsRecordedAndASaveOfTheNameKeepsIt) {
    const auto id = *window->selectedAccountId();
    // Saving first means the test result belongs to a stored account. Until a test passes, Sync
    // now stays off.
    click("saveButton");
    ASSERT_TRUE(waitForText("saveMessage", "Saved"));
    EXPECT_FALSE(enabled("syncNowButton"));

    EXPECT_TRUE(
        runTest().startsWith(QString::fromStdString("\u2713 SFTP OK: logged in and listed \u201C" +
                                                    server->remote() + "\u201D.\nLogged in with password.")));
    // A passed test's line is drawn in green (0x1E, 0x8E, 0x3E).
    EXPECT_EQ(find<QLabel>("testMessage")->palette().color(QPalette::WindowText), QColor(0x1E, 0x8E, 0x3E));
    EXPECT_TRUE(enabled("syncNowButton"));
    const auto tested = *services->accounts().account(id);
    EXPECT_TRUE(tested.config.connectionTestCompleted);
    // The test writes what it learned into the stored account: the tested flag and SSH exec
    // support.
    EXPECT_EQ(tested.config.remoteCapabilities.sftpSSHExecSupported, true);

    // Changing only the name and saving does not clear the tested flag, either in the window or in
    // the store.
    type("accountNameField", "Loopback");
    click("saveButton");
    ASSERT_TRUE(waitForText("saveMessage", "Saved"));
    EXPECT_TRUE(window->activeAccountTestPassed());
    EXPECT_TRUE(services->accounts().account(id)->config.connectionTestCompleted);

    // A port out of range goes to the tester, which refuses it; the stored account stays tested.
    type("portField", "70000");
    // 70000 is above the 65535 port limit, so the tester fails with a cross mark. Only the form
    // loses its tested state.
    EXPECT_EQ(runTest(), "\u2717 Invalid host or port");
    EXPECT_FALSE(enabled("syncNowButton"));
    EXPECT_TRUE(services->accounts().account(id)->config.connectionTestCompleted);
}

TEST_F(SettingsWindowServerTest, AKeyFileIsChosenTestedAndSavedWithItsPassphraseInTheKeyring) {
    // The second server accepts keys only, so the password typed in SetUp cannot log in there.
    const auto keyOnly = requireSftpAccount(SftpServerKind::openSshKeyOnly);
    ServerFolder folder(keyOnly);
    const auto key = home() / "keys" / "id_ed25519";
    fs::create_directories(key.parent_path());
    makeSshKey(key, "ed25519", "", "form passphrase");
    // The new public key is authorized on the key-only server.
    keyOnly.authorizeKey(readFile(key.string() + ".pub"));
    type("usernameField", QString::fromStdString(keyOnly.username));
    type("rootPathField", QString::fromStdString(folder.remote()));

    EXPECT_TRUE(shown("sshAuthPicker"));
    EXPECT_TRUE(shown("passwordField"));
    EXPECT_FALSE(shown("sshKeyFileField"));
    choose("sshAuthPicker", "Key file");
    EXPECT_FALSE(shown("passwordField"));
    EXPECT_TRUE(shown("sshKeyFileChooser"));
    EXPECT_TRUE(shown("sshKeyPassphraseField"));
    // Saving in key-file mode with no key path is refused, with its own message.
    click("saveButton");
    EXPECT_TRUE(waitForText("saveMessage", "Choose a key file"));

    type("sshKeyFileField", "~/keys/id_ed25519");
    type("sshKeyPassphraseField", "form passphrase");
    EXPECT_TRUE(runTest().contains("Logged in with key ~/keys/id_ed25519."));
    click("saveButton");
    ASSERT_TRUE(waitForText("saveMessage", "Saved"));
    const auto saved = services->accounts().account(*window->selectedAccountId())->config;
    EXPECT_EQ(saved.sftpAuthMethod, SftpAuthMethod::keyFile);
    EXPECT_EQ(saved.sshKeyFile, "~/keys/id_ed25519");
    // The passphrase is stored in the keyring under the key's path and never written into
    // accounts.json.
    EXPECT_EQ(savedKeyPassphrase(key), "form passphrase");
    EXPECT_EQ(readFile(dataFolder() / "accounts.json").find("form passphrase"), std::string::npos);

    // Opened again, the form holds the key without its passphrase, and the test finds the saved one.
    delete window.data();
    open();
    EXPECT_EQ(find<QLineEdit>("sshKeyFileField")->text(), "~/keys/id_ed25519");
    EXPECT_TRUE(find<QLineEdit>("sshKeyPassphraseField")->text().isEmpty());
    EXPECT_TRUE(runTest().contains("Logged in with key ~/keys/id_ed25519."));

    // SSH agent mode hides both the password and the key fields. WebDAV hides the SSH rows and
    // shows the password field again.
    choose("sshAuthPicker", "SSH agent");
    EXPECT_FALSE(shown("passwordField"));
    EXPECT_FALSE(shown("sshKeyFileField"));
    choose("protocolPicker", "WebDAV");
    EXPECT_FALSE(shown("sshAuthPicker"));
    EXPECT_FALSE(shown("sshJumpHostField"));
    EXPECT_TRUE(shown("passwordField"));
}

TEST_F(SettingsWindowServerTest, ANewPasswordReencryptsTheServerCopiesAndThenSaves) {
    const auto id = *window->selectedAccountId();
    click("saveButton");
    ASSERT_TRUE(waitForText("saveMessage", "Saved"));
    // A first password can only be sealed onto an account whose test passed, so the test must
    // start with a check mark.
    ASSERT_EQ(runTest().left(1), "\u2713");
    click("secureFolderSwitch");
    click("keyModeCustom");
    type("secureFolderPasswordField", "first password");
    click("saveButton");
    ASSERT_TRUE(waitForText("saveMessage", "Saved"));
    // The key comes from the password and the account id, so the same password gives a different
    // key on another account.
    const auto firstKey = SecureFolderCrypto::deriveKey("first password", id);
    ASSERT_EQ(SecureFolderKeyManager::getKey(id, SecureFolderKeyMode::customPassword), firstKey);

    std::optional<DriveMountResult> mounted;
    services->remountDrive(false, [&](const DriveMountResult& result) { mounted = result; });
    ASSERT_TRUE(processEventsUntil([&] { return mounted.has_value(); }, 20000));
    // The mount's failure message is printed if no drive folder came back.
    ASSERT_TRUE(mounted->folder) << mounted->failureMessage;
    writeFile(*mounted->folder / "@TarnVault" / "note.txt", "secret note");
    // This puts a secure file on the drive and the matching folder on the server, giving the
    // re-encryption something to rewrite.
    server->makeDirectory(".@TarnVault");

    type("secureFolderPasswordField", "second password");
    click("saveButton");
    // A password whose key differs from the stored one makes save ask before it replaces the key.
    auto* question = alert("replaceKeyAlert");
    ASSERT_NE(question, nullptr);
    question->findChild<QAbstractButton*>("reencryptButton")->click();
    // Re-encryption can take up to 60 s. On timeout the current save message is printed.
    ASSERT_TRUE(waitForText("saveMessage", "Saved", 60000)) << text("saveMessage").toStdString();
    const auto secondKey = SecureFolderCrypto::deriveKey("second password", id);
    EXPECT_EQ(SecureFolderKeyManager::getKey(id, SecureFolderKeyMode::customPassword), secondKey);
    // The server copy now opens with the second key, which proves it was rewritten.
    EXPECT_EQ(serverCopyOpenedWith(".@TarnVault/note.txt", secondKey), "secret note");
    // The key status line reports the key as ready once the re-encryption save completes.
    EXPECT_EQ(text("keyStatusLabel"), "Secure folder: Key ready.");
}

// The test's result belongs to the account tested, not to the one the picker shows when it ends.
TEST_F(SettingsWindowServerTest, ATestThatEndsAfterThePickerMovedAppliesToTheAccountItTested) {
    const auto id = *window->selectedAccountId();
    click("saveButton");
    ASSERT_TRUE(waitForText("saveMessage", "Saved"));
    addStoredAccount("Other", AccountManager::newAccountConfiguration());
    // The test is started and the picker is moved before the test completes.
    find<QAbstractButton>("testButton")->click();
    choose("accountPicker", "Other");
    ASSERT_TRUE(processEventsUntil([&] { return !window->busy(); }, 60000));
    // The passed result is written to the account that was tested, even though another one is
    // selected.
    EXPECT_TRUE(services->accounts().account(id)->config.connectionTestCompleted);
    EXPECT_FALSE(window->activeAccountTestPassed()) << "the other account was never tested";
    // The form now shows "Other", which has no result of its own.
    EXPECT_FALSE(shown("testMessage"));
    EXPECT_FALSE(enabled("syncNowButton"));
}

// While a save re-encrypts, the picker and the form are off; and the save stores what was pressed,
// into the account it was pressed for, even if the selection moved.
TEST_F(SettingsWindowServerTest, AReencryptionSavesTheValuesPressedIntoTheirOwnAccount) {
    const auto id = *window->selectedAccountId();
    // The returned drive root is not needed here.
    sealedAccountWithASecureFile();
    // The second account gives the picker somewhere to move during the re-encryption.
    const auto other = addStoredAccount("Other", AccountManager::newAccountConfiguration());
    type("secureFolderPasswordField", "second password");
    type("accountNameField", "Sealed");
    pressSaveAndReencrypt();
    EXPECT_FALSE(enabled("accountPicker"));
    EXPECT_FALSE(enabled("connectionForm"));
    choose("accountPicker", "Other"); // as a race past the disabled picker would
    ASSERT_TRUE(processEventsUntil([&] { return !window->busy(); }, 60000))
        << text("saveMessage").toStdString();
    EXPECT_EQ(services->accounts().account(id)->displayName, "Sealed");
    // The whole stored account is compared, so any field changed by mistake would show.
    EXPECT_EQ(services->accounts().account(other.id), other) << "the other account is untouched";
    EXPECT_EQ(SecureFolderKeyManager::getKey(id, SecureFolderKeyMode::customPassword),
              SecureFolderCrypto::deriveKey("second password", id));
    // The picker is enabled again once the save has finished.
    EXPECT_TRUE(enabled("accountPicker"));
}

// The server's copies end up sealed with the new key: closing the window must not lose that key.
TEST_F(SettingsWindowServerTest, ClosingTheWindowDuringAReencryptionStillKeepsTheNewKey) {
    const auto id = *window->selectedAccountId();
    sealedAccountWithASecureFile();
    type("secureFolderPasswordField", "second password");
    pressSaveAndReencrypt();
    // The test waits until the re-encryption is under way, so the window is deleted in the middle
    // of it.
    ASSERT_TRUE(processEventsUntil([&] { return window->busy(); }, 20000));
    // Deleting the window makes the QPointer null, so TearDown skips deleting it a second time.
    delete window.data();
    const auto secondKey = SecureFolderCrypto::deriveKey("second password", id);
    // The new key is polled for up to 60 s, because it is saved after the window is gone.
    EXPECT_TRUE(processEventsUntil(
        [&] { return SecureFolderKeyManager::getKey(id, SecureFolderKeyMode::customPassword) == secondKey; },
        60000));
    EXPECT_EQ(serverCopyOpenedWith(".@TarnVault/note.txt", secondKey), "secret note");
}

} // namespace
} // namespace tarnwick::test
