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

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace tarnwick::ui {
namespace {

// Carries either a result or the failure text back from the worker. An Error thrown by
// testConnection becomes the failure here, so the completion lambda handles both outcomes.
struct TestOutcome {
    std::optional<ConnectionTester::ConnectionTestResult> result;
    std::string failure;
};

} // namespace

void SettingsWindow::runTest() {
    // A refused form shows its refusal and never starts a test or sets testInProgress_.
    testMessage_.reset();
    const auto fields = formFields();
    if (const auto refusal = ConnectionForm::testRefusal(fields)) {
        testMessage_ = refusal;
        refresh();
        return;
    }
    testInProgress_ = true;
    refresh();
    // Config and options are copied out of the form before the worker starts, so the worker never
    // reads widgets.
    const auto config = ConnectionForm::testConfig(fields);
    const auto options = ConnectionForm::testOptions(fields);
    // Captured so the completion can tell whether the picker still shows the tested account.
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
            // The result belongs to the account that was tested, whichever the picker shows now.
            const bool stillShown = selectedAccountId_ == accountId;
            // A failure only changes the message and passed flag when the same account is still
            // shown. refresh runs in every case so the busy state clears.
            if (!outcome.result) {
                if (stillShown) {
                    testMessage_ = outcome.failure;
                    activeAccountTestPassed_ = false;
                }
                refresh();
                return;
            }
            // Capabilities are stored and the status set to ok for the tested account even when
            // another account is now shown. Only the on-screen state is limited to stillShown.
            services_.settings().persistRemoteCapabilities(accountId, outcome.result->capabilities);
            services_.statusModel().setStatus(MenuBarStatus::ok);
            if (stillShown) {
                remoteCapabilities_ = outcome.result->capabilities;
                testMessage_ = ConnectionTester::testPassedMessage(config.protocolType, config.rootPath,
                                                                   outcome.result->notes);
                activeAccountTestPassed_ = true;
            }
            refresh();
        },
        [this, accountId](const std::string& failure) {
            testInProgress_ = false;
            if (selectedAccountId_ == accountId) {
                testMessage_ = failure;
                activeAccountTestPassed_ = false;
            }
            refresh();
        });
}

std::optional<SettingsWindow::SaveRequest> SettingsWindow::saveRequestFromForm() const {
    const auto fields = formFields();
    // currentConfig returning nothing makes the whole request nothing; the name is trimmed and the
    // raw fields are kept for the passphrase store later.
    const auto config = ConnectionForm::currentConfig(fields);
    if (!config)
        return std::nullopt;
    return SaveRequest{selectedAccountId_,
                       *config,
                       trimmed(form_->displayName()),
                       fields.secureFolderPassword,
                       fields.secureFolderRememberOnDevice,
                       fields};
}

void SettingsWindow::runSave() {
    if (const auto refusal = ConnectionForm::saveRefusal(formFields())) {
        saveMessage_ = refusal;
        refresh();
        return;
    }
    // The optional is dereferenced without a check, on the basis that a form passing saveRefusal
    // yields a config.
    const auto request = *saveRequestFromForm();
    // A new account (no id) or an id with no stored account is saved directly, without the
    // re-encryption check.
    const auto stored = request.accountId ? services_.accounts().account(*request.accountId) : std::nullopt;
    if (!stored) {
        performSave(request);
        return;
    }
    // Whether the edit seals the server's secure files under another key: then the user decides first.
    const bool inUse = services_.accounts().currentAccountId() == stored->id;
    // The sync folder location is only passed for the account currently in use; otherwise it is
    // nullopt.
    const auto drive = inUse ? services_.volume().currentSyncFolderURL() : std::nullopt;
    saveMessage_.reset();
    saveInProgress_ = true;
    refresh();
    const SecureFolderKeyChange::KeyEdit edit{request.config, request.vaultPassword};
    // The re-encryption check runs on a worker thread, with saveInProgress_ shown meanwhile.
    runInBackground<std::optional<KeyChangeReason>>(
        this,
        [account = *stored, edit, drive] {
            return SecureFolderKeyChange::reencryptionNeeded(account, edit, drive);
        },
        [this, request](std::optional<KeyChangeReason> reason) {
            // Busy is cleared before the alert opens; performSave sets it again if the save goes
            // ahead.
            saveInProgress_ = false;
            refresh();
            if (reason)
                askReencryption(*reason, request);
            else
                performSave(request);
        },
        [this](const std::string& failure) {
            // A failed check saves nothing and shows the failure text.
            saveInProgress_ = false;
            saveMessage_ = failure;
            refresh();
        });
}

namespace {

// What a save ended with: the line to show and, when the account was saved, whether it stays tested.
struct SaveOutcome {
    std::string message;
    // nullopt when the save itself threw, so showSaveResult leaves the passed flag untouched.
    std::optional<bool> tested;
};

// Saves the account, then keeps its secure-folder keys: keys change only once the account is saved.
// Runs to its end even when the window that asked has closed meanwhile (a re-encryption that finished
// after the window went must still leave the new key kept); `done` is called on the main thread.
void saveThenKeepKeys(ApplicationServices& services, const std::optional<Uuid>& accountId,
                      const AppGroupConfig& config, const std::string& name, const std::string& vaultPassword,
                      bool rememberOnDevice, const ConnectionFormFields& form,
                      std::function<void(SaveOutcome)> done) {
    Account saved;
    // The account is saved synchronously on the calling thread; only the key and passphrase
    // storage runs in the background.
    try {
        // A request with no id ends here with "Account not found", reported through done.
        if (!accountId)
            throw Error(kAppErrorDomain, 1, "Account not found");
        // An empty name passes nullopt instead of an empty string.
        saved = services.accountOperations().save(*accountId, config,
                                                  name.empty() ? std::nullopt : std::optional(name));
    } catch (const Error& error) {
        done({error.message(), std::nullopt});
        return;
    }
    services.statusModel().setStatus(MenuBarStatus::ok);
    const bool tested = saved.config.connectionTestCompleted;
    // qApp as the context keeps this work tied to the application rather than to any window.
    runInBackground<std::optional<std::string>>(
        qApp,
        [id = saved.id, config, vaultPassword, rememberOnDevice, form]() -> std::optional<std::string> {
            const auto keyWarning =
                SecureFolderKeyChange::storeKeysForSave(id, config, vaultPassword, rememberOnDevice);
            const auto passphraseWarning = ConnectionForm::storeKeyPassphrase(form);
            // Both stores run; a key warning takes precedence over a passphrase warning.
            return keyWarning ? keyWarning : passphraseWarning;
        },
        [done, tested](std::optional<std::string> warning) {
            // With no warning the message is "Saved", and the tested flag comes from the saved
            // config.
            done({warning.value_or("Saved"), tested});
        },
        [done, tested](const std::string& failure) {
            done({"Saved, but the Secure Folder key could not be kept: " + failure, tested});
        });
}

} // namespace

void SettingsWindow::performSave(const SaveRequest& request) {
    saveMessage_.reset();
    saveInProgress_ = true;
    refresh();
    saveThenKeepKeys(
        services_, request.accountId, request.config, request.name, request.vaultPassword,
        request.rememberOnDevice, request.form,
        [this, alive = std::weak_ptr(alive_), accountId = request.accountId](SaveOutcome outcome) {
            if (alive.lock())
                showSaveResult(accountId, outcome.message, outcome.tested);
        });
}

void SettingsWindow::showSaveResult(const std::optional<Uuid>& accountId, const std::string& message,
                                    std::optional<bool> tested) {
    saveInProgress_ = false;
    saveMessage_ = message;
    // The passed flag only changes when the save returned one and the saved account is still
    // selected.
    if (tested && selectedAccountId_ == accountId)
        activeAccountTestPassed_ = *tested;
    refreshKeyStatus();
    refresh();
}

void SettingsWindow::keyModeChanged(SecureFolderKeyMode mode) {
    const auto before = previousKeyMode_;
    // Recorded on every change, so the next call compares against the latest mode.
    previousKeyMode_ = mode;
    // Only a custom-to-auto switch on a selected account goes on; auto-to-custom is handled at
    // save time by runSave.
    if (mode != SecureFolderKeyMode::autoKeychain || before != SecureFolderKeyMode::customPassword ||
        !selectedAccountId_)
        return;
    const auto stored = services_.accounts().account(*selectedAccountId_);
    const auto request = saveRequestFromForm();
    if (!stored || !request)
        return;
    // Only when the server's files are sealed with the password does leaving it need a re-encryption.
    SecureFolderKeyChange::KeyEdit edit{stored->config, {}};
    edit.edited.secureFolderEnabled = request->config.secureFolderEnabled;
    edit.edited.secureFolderKeyMode = SecureFolderKeyMode::autoKeychain;
    const bool inUse = services_.accounts().currentAccountId() == stored->id;
    const auto drive = inUse ? services_.volume().currentSyncFolderURL() : std::nullopt;
    // Unlike runSave, this check runs synchronously on the main thread.
    if (SecureFolderKeyChange::reencryptionNeeded(*stored, edit, drive))
        askReencryption(KeyChangeReason::switchToAuto, *request);
}

void SettingsWindow::askReencryption(KeyChangeReason reason, const SaveRequest& request) {
    const bool toAuto = reason == KeyChangeReason::switchToAuto;
    auto* alert = new QMessageBox(
        QMessageBox::Warning, toAuto ? "Switch to Auto (keyring)?" : "Change Secure Folder key?",
        toAuto ? "Choose Cancel to keep Custom password, or Re-encrypt to re-encrypt all files in @TarnVault "
                 "with the new key and then switch to Auto."
               : "Choose Cancel to keep your current password, or Re-encrypt to re-encrypt all files in "
                 "@TarnVault with the new password and then save.",
        QMessageBox::NoButton, this);
    alert->setObjectName(toAuto ? "switchToAutoAlert" : "replaceKeyAlert");
    // open() shows the alert without blocking, and WA_DeleteOnClose frees it once it closes.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->addButton(QMessageBox::Cancel)->setObjectName("cancelButton");
    auto* reencrypt = alert->addButton("Re-encrypt", QMessageBox::AcceptRole);
    reencrypt->setObjectName("reencryptButton");
    alert->setDefaultButton(QMessageBox::Cancel);
    // The request is captured by value as it was when the alert opened.
    connect(alert, &QMessageBox::buttonClicked, this,
            [this, reason, toAuto, reencrypt, request](QAbstractButton* pressed) {
                if (pressed == reencrypt) {
                    runReencryptThenSave(reason, request);
                    return;
                }
                // Cancelling a switch to Auto puts the picker back silently, so keyModeChanged
                // does not fire again, and resets previousKeyMode_ to match.
                if (toAuto) {
                    form_->setKeyModeSilently(SecureFolderKeyMode::customPassword);
                    previousKeyMode_ = SecureFolderKeyMode::customPassword;
                    refresh();
                }
            });
    alert->open();
}

void SettingsWindow::runReencryptThenSave(KeyChangeReason reason, const SaveRequest& request) {
    auto config = request.config;
    // For a switch to Auto, the saved config always carries autoKeychain, whatever the request
    // held.
    if (reason == KeyChangeReason::switchToAuto)
        config.secureFolderKeyMode = SecureFolderKeyMode::autoKeychain;
    const auto stored = request.accountId ? services_.accounts().account(*request.accountId) : std::nullopt;
    // If the account is no longer stored, nothing starts.
    if (!stored)
        return;
    const bool toAuto = reason == KeyChangeReason::switchToAuto;
    // Undoes the picker's switch to Auto after a failure, but only for that reason and only while
    // the same account is still selected.
    const auto keepCustomPassword = [this, toAuto, accountId = request.accountId] {
        if (!toAuto || selectedAccountId_ != accountId)
            return;
        form_->setKeyModeSilently(SecureFolderKeyMode::customPassword);
        previousKeyMode_ = SecureFolderKeyMode::customPassword;
    };
    // Busy from the key derivation on, so Save cannot start a second change meanwhile.
    reencryptInProgress_ = true;
    saveMessage_.reset();
    refresh();
    // The later steps reach the services through this pointer, and touch window members only after
    // alive locks.
    auto* services = &services_;
    // Started, the change runs to its end on its own: the window may close at any point of it.
    runInBackground<std::optional<SecureFolderKey>>(
        qApp,
        [reason, id = stored->id, password = request.vaultPassword] {
            return SecureFolderKeyChange::newKey(reason, id, password);
        },
        [this, alive = std::weak_ptr(alive_), services, account = *stored, config, request,
         keepCustomPassword](std::optional<SecureFolderKey> key) {
            // Without a new key nothing is re-encrypted or saved; the window, if still open, shows
            // kCouldNotGetNewKey and reverts the picker.
            if (!key) {
                if (!alive.lock())
                    return;
                reencryptInProgress_ = false;
                saveMessage_ = SecureFolderKeyChange::kCouldNotGetNewKey;
                keepCustomPassword();
                refresh();
                return;
            }
            // Whether the account is the current one is read when the key arrives, not when the
            // change started.
            const bool isCurrentAccount = services->accounts().currentAccountId() == account.id;
            // The form's configuration counts as untested until saved; the stored account says whether the
            // server has been reached, which the re-encryption requires.
            auto reencryptConfig = config;
            reencryptConfig.connectionTestCompleted = account.config.connectionTestCompleted;
            services->secureFolderReencryption().reencryptSecureFolder(
                account.id, reencryptConfig, *key, isCurrentAccount,
                [this, services, alive, config, request,
                 keepCustomPassword](bool success, std::optional<std::string> message) {
                    // Checked once, so every window update in this callback follows the same
                    // answer.
                    const bool windowOpen = alive.lock() != nullptr;
                    if (!success) {
                        if (!windowOpen)
                            return;
                        reencryptInProgress_ = false;
                        saveMessage_ = message.value_or("Re-encrypt failed");
                        keepCustomPassword();
                        refresh();
                        return;
                    }
                    if (windowOpen) {
                        // After a successful switch to Auto, later picker changes compare against
                        // autoKeychain.
                        if (config.secureFolderKeyMode == SecureFolderKeyMode::autoKeychain)
                            previousKeyMode_ = SecureFolderKeyMode::autoKeychain;
                        reencryptInProgress_ = false;
                        // The busy state passes from re-encryption to saving without an idle gap.
                        saveInProgress_ = true;
                        refresh();
                    }
                    // The server's files are sealed with the new key now: the key and the account are
                    // kept even when the window closed meanwhile.
                    saveThenKeepKeys(*services, request.accountId, config, request.name,
                                     request.vaultPassword, request.rememberOnDevice, request.form,
                                     [this, alive, accountId = request.accountId](SaveOutcome outcome) {
                                         if (alive.lock())
                                             showSaveResult(accountId, outcome.message, outcome.tested);
                                     });
                });
        },
        [this, alive = std::weak_ptr(alive_), keepCustomPassword](const std::string& failure) {
            // A failed key derivation leaves everything as stored and, if the window is open,
            // reverts the picker and shows the failure.
            if (!alive.lock())
                return;
            reencryptInProgress_ = false;
            saveMessage_ = failure;
            keepCustomPassword();
            refresh();
        });
}

} // namespace tarnwick::ui
