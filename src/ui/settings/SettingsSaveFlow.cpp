// The settings window's connection test, save and secure-folder key change. The slow parts (the test,
// the key derivations, keyring calls, the re-encryption) run off the main thread so the window never
// freezes; their results are applied here, on the main thread, in the order the save defines.
#include "app/ConnectionForm.h"
#include "app/SecureFolderKeyChange.h"
#include "platform/TextTrim.h"
#include "remote/ConnectionTester.h"
#include "ui/settings/BackgroundTask.h"
#include "ui/settings/ConnectionFormWidget.h"
#include "ui/settings/SettingsWindow.h"

#include <QMessageBox>
#include <QPushButton>

namespace tarnwick::ui {
namespace {

struct TestOutcome {
    std::optional<ConnectionTester::ConnectionTestResult> result;
    std::string failure;
};

} // namespace

void SettingsWindow::runTest() {
    testMessage_.reset();
    const auto fields = formFields();
    if (const auto refusal = ConnectionForm::testRefusal(fields)) {
        testMessage_ = refusal;
        refresh();
        return;
    }
    testInProgress_ = true;
    refresh();
    const auto config = ConnectionForm::testConfig(fields);
    const auto options = ConnectionForm::testOptions(fields);
    const auto accountId = selectedAccountId_;
    runInBackground<TestOutcome>(
        this,
        [config, options] {
            try {
                return TestOutcome{AccountOperations::testConnection(config, options), {}};
            } catch (const Error& error) {
                return TestOutcome{std::nullopt, error.message()};
            }
        },
        [this, config, accountId](TestOutcome outcome) {
            testInProgress_ = false;
            if (!outcome.result) {
                testMessage_ = outcome.failure;
                activeAccountTestPassed_ = false;
                refresh();
                return;
            }
            remoteCapabilities_ = outcome.result->capabilities;
            services_.settings().persistRemoteCapabilities(accountId, outcome.result->capabilities);
            testMessage_ = ConnectionTester::testPassedMessage(config.protocolType, config.rootPath,
                                                               outcome.result->notes);
            services_.statusModel().setStatus(MenuBarStatus::ok);
            activeAccountTestPassed_ = true;
            refresh();
        });
}

void SettingsWindow::runSave() {
    const auto fields = formFields();
    if (const auto refusal = ConnectionForm::saveRefusal(fields)) {
        saveMessage_ = refusal;
        refresh();
        return;
    }
    const auto config = *ConnectionForm::currentConfig(fields);
    const auto stored = selectedAccountId_ ? services_.accounts().account(*selectedAccountId_) : std::nullopt;
    if (!stored) {
        performSave(config);
        return;
    }
    // Whether the edit seals the server's secure files under another key: then the user decides first.
    const bool inUse = services_.accounts().currentAccountId() == stored->id;
    const auto drive = inUse ? services_.volume().currentSyncFolderURL() : std::nullopt;
    saveMessage_.reset();
    saveInProgress_ = true;
    refresh();
    const SecureFolderKeyChange::KeyEdit edit{config, fields.secureFolderPassword};
    runInBackground<std::optional<KeyChangeReason>>(
        this,
        [account = *stored, edit, drive] {
            return SecureFolderKeyChange::reencryptionNeeded(account, edit, drive);
        },
        [this, config](std::optional<KeyChangeReason> reason) {
            saveInProgress_ = false;
            refresh();
            if (reason)
                askReencryption(*reason);
            else
                performSave(config);
        });
}

void SettingsWindow::performSave(const AppGroupConfig& config) {
    saveMessage_.reset();
    saveInProgress_ = true;
    refresh();
    const auto fields = formFields();
    const auto accountId = selectedAccountId_;
    const auto name = trimmed(form_->displayName());
    runInBackground<std::optional<std::string>>(
        this,
        [accountId, config, fields]() -> std::optional<std::string> {
            if (!accountId)
                return std::nullopt;
            const auto keyWarning = SecureFolderKeyChange::storeKeysForSave(
                *accountId, config, fields.secureFolderPassword, fields.secureFolderRememberOnDevice);
            const auto passphraseWarning = ConnectionForm::storeKeyPassphrase(fields);
            return keyWarning ? keyWarning : passphraseWarning;
        },
        [this, accountId, config, name](std::optional<std::string> warning) {
            try {
                if (!accountId)
                    throw Error(kAppErrorDomain, 1, "Account not found");
                const auto saved = services_.accountOperations().save(
                    *accountId, config, name.empty() ? std::nullopt : std::optional(name));
                saveMessage_ = warning.value_or("Saved");
                services_.statusModel().setStatus(MenuBarStatus::ok);
                activeAccountTestPassed_ = saved.config.connectionTestCompleted;
            } catch (const Error& error) {
                saveMessage_ = error.message();
            }
            saveInProgress_ = false;
            refreshKeyStatus();
            refresh();
        });
}

void SettingsWindow::keyModeChanged(SecureFolderKeyMode mode) {
    const auto before = previousKeyMode_;
    previousKeyMode_ = mode;
    if (mode != SecureFolderKeyMode::autoKeychain || before != SecureFolderKeyMode::customPassword ||
        !selectedAccountId_)
        return;
    const auto stored = services_.accounts().account(*selectedAccountId_);
    if (!stored)
        return;
    // Only when the server's files are sealed with the password does leaving it need a re-encryption.
    SecureFolderKeyChange::KeyEdit edit{stored->config, {}};
    edit.edited.secureFolderEnabled = formFields().secureFolderEnabled;
    edit.edited.secureFolderKeyMode = SecureFolderKeyMode::autoKeychain;
    const bool inUse = services_.accounts().currentAccountId() == stored->id;
    const auto drive = inUse ? services_.volume().currentSyncFolderURL() : std::nullopt;
    if (SecureFolderKeyChange::reencryptionNeeded(*stored, edit, drive))
        askReencryption(KeyChangeReason::switchToAuto);
}

void SettingsWindow::askReencryption(KeyChangeReason reason) {
    const bool toAuto = reason == KeyChangeReason::switchToAuto;
    auto* alert = new QMessageBox(
        QMessageBox::Warning, toAuto ? "Switch to Auto (keyring)?" : "Change Secure Folder key?",
        toAuto ? "Choose Cancel to keep Custom password, or Re-encrypt to re-encrypt all files in @TarnVault "
                 "with the new key and then switch to Auto."
               : "Choose Cancel to keep your current password, or Re-encrypt to re-encrypt all files in "
                 "@TarnVault with the new password and then save.",
        QMessageBox::NoButton, this);
    alert->setObjectName(toAuto ? "switchToAutoAlert" : "replaceKeyAlert");
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->addButton(QMessageBox::Cancel)->setObjectName("cancelButton");
    auto* reencrypt = alert->addButton("Re-encrypt", QMessageBox::AcceptRole);
    reencrypt->setObjectName("reencryptButton");
    alert->setDefaultButton(QMessageBox::Cancel);
    connect(alert, &QMessageBox::buttonClicked, this,
            [this, reason, toAuto, reencrypt](QAbstractButton* pressed) {
                if (pressed == reencrypt) {
                    runReencryptThenSave(reason);
                    return;
                }
                if (toAuto) {
                    form_->setKeyModeSilently(SecureFolderKeyMode::customPassword);
                    previousKeyMode_ = SecureFolderKeyMode::customPassword;
                    refresh();
                }
            });
    alert->open();
}

void SettingsWindow::runReencryptThenSave(KeyChangeReason reason) {
    const auto fields = formFields();
    const auto config = ConnectionForm::currentConfig(fields);
    const auto stored = selectedAccountId_ ? services_.accounts().account(*selectedAccountId_) : std::nullopt;
    if (!stored || !config)
        return;
    const bool toAuto = reason == KeyChangeReason::switchToAuto;
    const auto keepCustomPassword = [this, toAuto] {
        if (!toAuto)
            return;
        form_->setKeyModeSilently(SecureFolderKeyMode::customPassword);
        previousKeyMode_ = SecureFolderKeyMode::customPassword;
    };
    // Busy from the key derivation on, so Save cannot start a second change meanwhile.
    reencryptInProgress_ = true;
    saveMessage_.reset();
    refresh();
    runInBackground<std::optional<SecureFolderKey>>(
        this,
        [reason, id = stored->id, password = fields.secureFolderPassword] {
            return SecureFolderKeyChange::newKey(reason, id, password);
        },
        [this, account = *stored, config = *config, toAuto,
         keepCustomPassword](std::optional<SecureFolderKey> key) {
            if (!key) {
                reencryptInProgress_ = false;
                saveMessage_ = SecureFolderKeyChange::kCouldNotGetNewKey;
                keepCustomPassword();
                refresh();
                return;
            }
            const bool isCurrentAccount = services_.accounts().currentAccountId() == account.id;
            // The form's configuration counts as untested until saved; the stored account says whether the
            // server has been reached, which the re-encryption requires.
            auto reencryptConfig = config;
            reencryptConfig.connectionTestCompleted = account.config.connectionTestCompleted;
            services_.secureFolderReencryption().reencryptSecureFolder(
                account.id, reencryptConfig, *key, isCurrentAccount,
                [this, alive = std::weak_ptr(alive_), config, toAuto,
                 keepCustomPassword](bool success, std::optional<std::string> message) {
                    if (!alive.lock())
                        return;
                    reencryptInProgress_ = false;
                    if (success) {
                        if (toAuto)
                            previousKeyMode_ = SecureFolderKeyMode::autoKeychain;
                        performSave(config);
                        return;
                    }
                    saveMessage_ = message.value_or("Re-encrypt failed");
                    keepCustomPassword();
                    refresh();
                });
        });
}

} // namespace tarnwick::ui
