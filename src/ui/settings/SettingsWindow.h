#pragma once

#include "app/ApplicationServices.h"
#include "app/ConnectionForm.h"
#include "app/SecureFolderKeyChange.h"
#include "app/SyncIntervalOption.h"

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tarnwick::ui {

class ConnectionFormWidget;

// The "Settings" window: mirroring through the cloud store, the accounts (pick, add, delete, use) with
// the connection form of the one being edited, its test and save with the secure folder's key, the
// account in use (sync now, countdown, interval, remount, sidebar) and its status (free space, key).
// Main thread; the test, the key derivations and the re-encryption run elsewhere and report back here.
// Its state lives as long as the window: a reopened window starts afresh.
class SettingsWindow final : public QWidget {
public:
    struct Environment {
        ApplicationServices& services;
        // The application's user-initiated sync; the completion receives its message.
        std::function<void(SyncRunControl::Completion)> syncNow;
    };

    explicit SettingsWindow(Environment environment, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    const std::optional<Uuid>& selectedAccountId() const noexcept { return selectedAccountId_; }
    const std::optional<Uuid>& switchingAccountId() const noexcept { return switchingAccountId_; }
    bool activeAccountTestPassed() const noexcept { return activeAccountTestPassed_; }
    bool busy() const noexcept { return testInProgress_ || saveInProgress_ || reencryptInProgress_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildCloudSection();
    QWidget* buildAccountsSection();
    QWidget* buildActiveAccountSection();
    QWidget* buildStatusSection();

    // Account management.
    void loadForm(const Account& account);
    void resetResults();
    void selectAccount(std::optional<Uuid> id);
    void selectCurrentOrFirstAccount();
    void addNewAccount();
    void removeAccount(const Uuid& id);
    void selectAndUseAccount(const Uuid& id);
    void accountsChanged(AccountsChange change);
    void rebuildPicker();

    // What a save stores, taken from the window when "Save" is pressed and carried through the key
    // check, the re-encryption and the save itself, whatever the window shows meanwhile.
    struct SaveRequest {
        std::optional<Uuid> accountId;
        AppGroupConfig config;
        std::string name;
        std::string vaultPassword;
        bool rememberOnDevice = true;
        ConnectionFormFields form;
    };

    // Connection test, save and the secure folder's key.
    ConnectionFormFields formFields() const;
    std::optional<SaveRequest> saveRequestFromForm() const;
    void runTest();
    void runSave();
    void performSave(const SaveRequest& request);
    void keyModeChanged(SecureFolderKeyMode mode);
    void askReencryption(KeyChangeReason reason, const SaveRequest& request);
    void runReencryptThenSave(KeyChangeReason reason, const SaveRequest& request);
    void showSaveResult(const std::optional<Uuid>& accountId, const std::string& message,
                        std::optional<bool> tested);
    void cloudSwitchToggled(bool on);
    void pushAccountsIfMirrored();

    // The account in use.
    void syncNow();
    void syncFinished(const std::optional<std::string>& message);
    void remount();
    void answerDeletionQuestion(bool deleteThem);

    void refresh();
    void refreshKeyStatus();

    Environment environment_;
    ApplicationServices& services_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int accountsSubscription_ = 0;
    int settingsSubscription_ = 0;
    MenuBarStatusManager::ObserverToken statusObserver_ = 0;
    std::size_t knownAccountCount_ = 0;
    std::optional<Uuid> knownCurrentAccountId_;

    // The window's state.
    std::optional<Uuid> selectedAccountId_;
    SecureFolderKeyMode previousKeyMode_ = SecureFolderKeyMode::autoKeychain;
    std::optional<std::string> testMessage_;
    bool testInProgress_ = false;
    std::optional<std::string> saveMessage_;
    bool saveInProgress_ = false;
    std::optional<std::string> refreshMessage_;
    std::optional<Uuid> switchingAccountId_;
    bool activeAccountTestPassed_ = false;
    std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
    bool remountInProgress_ = false;
    std::optional<std::string> remountMessage_;
    std::optional<std::string> sidebarMessage_;
    bool reencryptInProgress_ = false;
    RemoteCapabilities remoteCapabilities_;
    // The mass-deletion brake's question (how many files would go), while it waits for an answer.
    std::optional<std::string> deletionQuestion_;

    QTimer* clock_ = nullptr;
    QCheckBox* cloudSwitch_ = nullptr;
    QComboBox* accountPicker_ = nullptr;
    QPushButton* addAccountButton_ = nullptr;
    QWidget* accountEditor_ = nullptr;
    ConnectionFormWidget* form_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QLabel* inUseLabel_ = nullptr;
    QPushButton* useButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QProgressBar* saveProgress_ = nullptr;
    QLabel* saveMessageLabel_ = nullptr;
    QGroupBox* activeSection_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QProgressBar* testProgress_ = nullptr;
    QLabel* testMessageLabel_ = nullptr;
    QPushButton* syncButton_ = nullptr;
    QProgressBar* syncProgress_ = nullptr;
    QLabel* refreshMessageLabel_ = nullptr;
    QLabel* countdownLabel_ = nullptr;
    QLabel* pausedLabel_ = nullptr;
    QLabel* lastResultLabel_ = nullptr;
    QWidget* deletionRow_ = nullptr;
    QLabel* deletionQuestionLabel_ = nullptr;
    QComboBox* intervalPicker_ = nullptr;
    QPushButton* remountButton_ = nullptr;
    QProgressBar* remountProgress_ = nullptr;
    QLabel* remountMessageLabel_ = nullptr;
    QPushButton* sidebarButton_ = nullptr;
    QLabel* sidebarMessageLabel_ = nullptr;
    QLabel* freeSpaceLabel_ = nullptr;
    QLabel* keyStatusLabel_ = nullptr;
};

// Gives the first top-level window titled "Settings" its minimum size; nothing when there is none.
void applySettingsWindowMinSize();

} // namespace tarnwick::ui
