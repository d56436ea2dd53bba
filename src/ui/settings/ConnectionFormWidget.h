#pragma once

#include "app/ConnectionForm.h"
#include "config/Account.h"

#include <QWidget>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QPushButton;

namespace tarnwick::ui {

// The connection form of the account being edited: name, protocol, FTPS mode, host, port, user name,
// the SFTP login (password, key file with its passphrase, or SSH agent), password, root, jump host,
// certificate check and the secure folder with its key. Shows only the rows the
// protocol and key mode need and keeps the port in step with the protocol and the FTPS mode; the window
// hears of every edit through the callbacks (loading an account calls none of them).
class ConnectionFormWidget final : public QWidget {
public:
    struct Callbacks {
        // A connection field changed (host, port, user name, password, root, FTPS mode).
        std::function<void()> connectionEdited;
        // The protocol changed (the port already follows it).
        std::function<void()> protocolChanged;
        // The user picked another key mode.
        std::function<void(SecureFolderKeyMode)> keyModeChanged;
        // Any field changed, so buttons that depend on it can follow.
        std::function<void()> anyEdit;
    };

    explicit ConnectionFormWidget(Callbacks callbacks, QWidget* parent = nullptr);

    // Copies the account into the form; the secure-folder password is emptied, "Remember on this
    // device" keeps its state.
    void load(const Account& account);
    // The form as typed; `capabilities` are the ones shown with it.
    ConnectionFormFields fields(const RemoteCapabilities& capabilities) const;
    std::string displayName() const;
    // Sets the key picker without telling anyone (an alert's Cancel puts the old mode back).
    void setKeyModeSilently(SecureFolderKeyMode mode);

private:
    void updateVisibility();
    void buildSshRows();
    void chooseKeyFile();

    Callbacks callbacks_;
    bool loading_ = false;
    QFormLayout* rows_ = nullptr;
    QFormLayout* keyRows_ = nullptr;
    QWidget* keyBox_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* protocol_ = nullptr;
    QComboBox* ftpsMode_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* rootPath_ = nullptr;
    QComboBox* sshAuth_ = nullptr;
    QWidget* keyFileRow_ = nullptr;
    QLineEdit* keyFile_ = nullptr;
    QPushButton* chooseKeyFile_ = nullptr;
    QLineEdit* keyPassphrase_ = nullptr;
    QLineEdit* jumpHost_ = nullptr;
    QCheckBox* verifyCertificate_ = nullptr;
    QCheckBox* secureFolder_ = nullptr;
    QButtonGroup* keyMode_ = nullptr;
    QLineEdit* secureFolderPassword_ = nullptr;
    QCheckBox* rememberOnDevice_ = nullptr;
};

} // namespace tarnwick::ui
