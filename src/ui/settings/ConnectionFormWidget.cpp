/*
 * Builds the form for one account's connection and secure-folder key settings, loads an Account
 * into it and reads it back as ConnectionFormFields. The constructor creates the widgets in two
 * QFormLayouts: the main rows, plus an indented key box that sits in the main layout as a single
 * row. Every user edit goes through one wrapper that is skipped while loading_ is set, reruns
 * updateVisibility and then calls the callbacks. load and setKeyModeSilently set loading_ around
 * their programmatic changes, so no callback fires from them, and then refresh visibility
 * themselves.
 */
#include "ui/settings/ConnectionFormWidget.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

namespace tarnwick::ui {
namespace {

// Ids in keyMode_. fields() and updateVisibility only test for kCustomPasswordId, so any other id
// reads as auto, including -1 when no button is checked.
constexpr int kAutoKeyId = 0;
constexpr int kCustomPasswordId = 1;

// Parents the line edit to the given widget. With secret set, typed characters are masked by
// QLineEdit::Password echo mode.
QLineEdit* textField(const char* objectName, QWidget* parent, bool secret = false) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    if (secret)
        field->setEchoMode(QLineEdit::Password);
    return field;
}

QCheckBox* switchBox(const char* objectName, const char* title, const char* help, QWidget* parent) {
    auto* box = new QCheckBox(title, parent);
    box->setObjectName(objectName);
    box->setToolTip(help);
    return box;
}

// Must follow the order of protocol_'s items ("SFTP", "FTPS", "WebDAV"). A value outside the
// switch falls back to 0, the SFTP entry.
int protocolIndex(SyncProtocol protocol) {
    switch (protocol) {
    case SyncProtocol::sftp:
        return 0;
    case SyncProtocol::ftps:
        return 1;
    case SyncProtocol::webdav:
        return 2;
    }
    return 0;
}

// Inverse of protocolIndex. Any index other than 1 or 2, including -1 when nothing is selected,
// reads as sftp.
SyncProtocol protocolAt(int index) {
    return index == 1 ? SyncProtocol::ftps : index == 2 ? SyncProtocol::webdav : SyncProtocol::sftp;
}

// The picker lists the methods in their declared order.
int authIndex(SftpAuthMethod method) {
    // Returns the method's position in kAllSftpAuthMethods, which is taken as sshAuth_'s row.
    for (std::size_t index = 0; index < kAllSftpAuthMethods.size(); ++index)
        if (kAllSftpAuthMethods[index] == method)
            return static_cast<int>(index);
    // A method not in the list selects the first entry.
    return 0;
}

} // namespace

ConnectionFormWidget::ConnectionFormWidget(Callbacks callbacks, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)) {
    setObjectName("connectionForm");
    // The main layout of this widget. The left margin of 12 indents the whole form.
    rows_ = new QFormLayout(this);
    rows_->setContentsMargins(12, 0, 0, 0);
    rows_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    rows_->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);

    name_ = textField("accountNameField", this);
    protocol_ = new QComboBox(this);
    protocol_->setObjectName("protocolPicker");
    protocol_->addItems({"SFTP", "FTPS", "WebDAV"});
    ftpsMode_ = new QComboBox(this);
    ftpsMode_->setObjectName("ftpsModePicker");
    ftpsMode_->addItems({"Explicit", "Implicit"});
    host_ = textField("hostField", this);
    port_ = textField("portField", this);
    username_ = textField("usernameField", this);
    password_ = textField("passwordField", this, true);
    rootPath_ = textField("rootPathField", this);
    verifyCertificate_ = switchBox(
        "verifyCertificateSwitch", "Verify server certificate",
        "Off: accept any certificate (shared hosting, IP vs hostname). On: verify server cert.", this);
    secureFolder_ =
        switchBox("secureFolderSwitch", "Enable secure folder (optional)",
                  "Sync an encrypted @TarnVault (stored as .@TarnVault on server). Zero-knowledge: "
                  "the provider cannot read contents.",
                  this);

    rows_->addRow("Account name", name_);
    rows_->addRow("Protocol", protocol_);
    rows_->addRow("FTPS mode", ftpsMode_);
    rows_->addRow("Host", host_);
    rows_->addRow("Port", port_);
    rows_->addRow("Username", username_);
    // Adds the Authentication row right here, after Username, and creates keyFileRow_,
    // keyPassphrase_ and jumpHost_. It must run before the rows below and the connects that use
    // those pointers.
    buildSshRows();
    rows_->addRow("Password", password_);
    rows_->addRow("Key file", keyFileRow_);
    rows_->addRow("Key passphrase", keyPassphrase_);
    rows_->addRow("Root path", rootPath_);
    rows_->addRow("Jump host", jumpHost_);
    // An empty label puts the switch in the field column. updateVisibility later finds the row by
    // its widget.
    rows_->addRow(QString(), verifyCertificate_);
    rows_->addRow(QString(), secureFolder_);

    // The key rows, indented below the secure-folder switch they belong to.
    keyBox_ = new QWidget(this);
    keyBox_->setObjectName("secureFolderKeyBox");
    // The key rows live in their own layout inside keyBox_. Adding keyBox_ as one row of rows_
    // (below) lets updateVisibility hide all of them at once.
    keyRows_ = new QFormLayout(keyBox_);
    keyRows_->setContentsMargins(20, 0, 0, 0);
    keyRows_->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    keyRows_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto* keyPicker = new QWidget(keyBox_);
    keyPicker->setToolTip("Auto: random key in keyring (optional cloud store keyring sync). Custom: key from "
                          "your password, same password on each device.");
    auto* keyButtons = new QHBoxLayout(keyPicker);
    keyButtons->setContentsMargins(0, 0, 0, 0);
    keyMode_ = new QButtonGroup(this);
    auto* automatic = new QRadioButton("Auto (keyring)", keyPicker);
    automatic->setObjectName("keyModeAuto");
    auto* custom = new QRadioButton("Custom password", keyPicker);
    custom->setObjectName("keyModeCustom");
    keyMode_->addButton(automatic, kAutoKeyId);
    keyMode_->addButton(custom, kCustomPasswordId);
    // Starting with Auto checked means checkedId() is a real id before any account is loaded.
    automatic->setChecked(true);
    keyButtons->addWidget(automatic);
    keyButtons->addWidget(custom);
    keyButtons->addStretch(1);
    secureFolderPassword_ = textField("secureFolderPasswordField", keyBox_, true);
    rememberOnDevice_ = switchBox(
        "rememberOnDeviceSwitch", "Remember on this device",
        "Store the derived key in keyring on this computer only. You won't be asked for the password "
        "again unless you clear it or use another device.",
        keyBox_);
    // Defaults to on. load() never touches it, so it keeps whatever state it last had.
    rememberOnDevice_->setChecked(true);
    keyRows_->addRow("Key", keyPicker);
    keyRows_->addRow("Secure Folder password", secureFolderPassword_);
    keyRows_->addRow(QString(), rememberOnDevice_);
    rows_->addRow(QString(), keyBox_);

    // Wraps a reaction into a slot that runs in this order: the reaction, then updateVisibility,
    // then anyEdit. anyEdit listeners therefore see the rewritten port and the rows already
    // updated. The slot does nothing while loading_ is set.
    const auto edited = [this](const std::function<void()>& reaction) {
        return [this, reaction] {
            if (loading_)
                return;
            if (reaction)
                reaction();
            updateVisibility();
            if (callbacks_.anyEdit)
                callbacks_.anyEdit();
        };
    };
    const auto connectionEdited = edited([this] {
        if (callbacks_.connectionEdited)
            callbacks_.connectionEdited();
    });
    // textEdited fires only on user typing. setText in load and the port rewrites below therefore
    // never reach this slot.
    for (auto* field : {host_, port_, username_, password_, rootPath_, keyFile_, keyPassphrase_, jumpHost_})
        connect(field, &QLineEdit::textEdited, this, connectionEdited);
    // currentIndexChanged also fires on programmatic changes; during load, loading_ makes the
    // wrapper return early.
    connect(sshAuth_, &QComboBox::currentIndexChanged, this, connectionEdited);
    // connectionEdited runs after the dialog whether a file was picked or not.
    connect(chooseKeyFile_, &QPushButton::clicked, this, [this, connectionEdited] {
        chooseKeyFile();
        connectionEdited();
    });
    // Renaming the account only reaches anyEdit, not connectionEdited.
    connect(name_, &QLineEdit::textEdited, this, edited(nullptr));
    // A protocol change overwrites the port with ConnectionForm::portTextFor for the new protocol
    // and the current FTPS mode, then calls protocolChanged instead of connectionEdited.
    connect(protocol_, &QComboBox::currentIndexChanged, this, edited([this] {
                const auto mode =
                    ftpsMode_->currentIndex() == 1 ? FTPSMode::implicitTLS : FTPSMode::explicitTLS;
                port_->setText(QString::fromStdString(
                    ConnectionForm::portTextFor(protocolAt(protocol_->currentIndex()), mode)));
                if (callbacks_.protocolChanged)
                    callbacks_.protocolChanged();
            }));
    connect(ftpsMode_, &QComboBox::currentIndexChanged, this, edited([this] {
                // Index 1 is "Implicit": 990 for implicit TLS, 21 for explicit.
                port_->setText(ftpsMode_->currentIndex() == 1 ? "990" : "21");
                if (callbacks_.connectionEdited)
                    callbacks_.connectionEdited();
            }));
    connect(verifyCertificate_, &QCheckBox::toggled, this, edited(nullptr));
    connect(secureFolder_, &QCheckBox::toggled, this, edited(nullptr));
    connect(rememberOnDevice_, &QCheckBox::toggled, this, edited(nullptr));
    connect(secureFolderPassword_, &QLineEdit::textEdited, this, edited(nullptr));
    // idToggled fires for the button being unchecked and again for the one being checked. Acting
    // only on checked=true gives one keyModeChanged per switch.
    connect(keyMode_, &QButtonGroup::idToggled, this, [this, edited](int id, bool checked) {
        if (!checked)
            return;
        // Builds the wrapper and calls it at once, so the loading_ guard also covers this
        // callback. That is why setKeyModeSilently stays silent.
        edited([this, id] {
            if (callbacks_.keyModeChanged)
                callbacks_.keyModeChanged(id == kCustomPasswordId ? SecureFolderKeyMode::customPassword
                                                                  : SecureFolderKeyMode::autoKeychain);
        })();
    });
    // Initial state: SFTP with Password shows Authentication, Password and Jump host. It hides the
    // key-file, FTPS and key-box rows, because the secure-folder switch starts off.
    updateVisibility();
}

void ConnectionFormWidget::load(const Account& account) {
    // Keeps every signal-driven wrapper inert while fields are filled. A protocol change here
    // therefore does not rewrite the port, which is set from config further down.
    loading_ = true;
    const auto& config = account.config;
    name_->setText(QString::fromStdString(account.displayName));
    protocol_->setCurrentIndex(protocolIndex(config.protocolType));
    ftpsMode_->setCurrentIndex(config.ftpsMode == FTPSMode::implicitTLS ? 1 : 0);
    verifyCertificate_->setChecked(config.verifyFTPSCertificate);
    host_->setText(QString::fromStdString(config.host));
    port_->setText(QString::number(config.port));
    username_->setText(QString::fromStdString(config.username));
    password_->setText(QString::fromStdString(config.password));
    rootPath_->setText(QString::fromStdString(config.rootPath));
    sshAuth_->setCurrentIndex(authIndex(config.sftpAuthMethod));
    keyFile_->setText(QString::fromStdString(config.sshKeyFile));
    // The SSH key passphrase is never loaded back into the form, so the field starts empty for
    // each account.
    keyPassphrase_->clear();
    jumpHost_->setText(QString::fromStdString(config.sshJumpHost));
    secureFolder_->setChecked(config.secureFolderEnabled);
    // Both ids were registered in the constructor, so button() finds a button for either mode.
    keyMode_
        ->button(config.secureFolderKeyMode == SecureFolderKeyMode::customPassword ? kCustomPasswordId
                                                                                   : kAutoKeyId)
        ->setChecked(true);
    secureFolderPassword_->clear();
    loading_ = false;
    // The suppressed wrappers skipped updateVisibility, so it runs once here after loading_ is
    // cleared.
    updateVisibility();
}

ConnectionFormFields ConnectionFormWidget::fields(const RemoteCapabilities& capabilities) const {
    ConnectionFormFields form;
    form.protocolType = protocolAt(protocol_->currentIndex());
    // Index 1 is "Implicit"; any other index reads as explicit TLS.
    form.ftpsMode = ftpsMode_->currentIndex() == 1 ? FTPSMode::implicitTLS : FTPSMode::explicitTLS;
    form.host = host_->text().toStdString();
    form.portStr = port_->text().toStdString();
    form.username = username_->text().toStdString();
    form.password = password_->text().toStdString();
    form.rootPath = rootPath_->text().toStdString();
    form.verifyFTPSCertificate = verifyCertificate_->isChecked();
    form.secureFolderEnabled = secureFolder_->isChecked();
    // Any id other than kCustomPasswordId, including -1, yields autoKeychain.
    form.secureFolderKeyMode = keyMode_->checkedId() == kCustomPasswordId
                                   ? SecureFolderKeyMode::customPassword
                                   : SecureFolderKeyMode::autoKeychain;
    form.remoteCapabilities = capabilities;
    form.secureFolderPassword = secureFolderPassword_->text().toStdString();
    form.secureFolderRememberOnDevice = rememberOnDevice_->isChecked();
    // std::max turns a -1 index (empty combo) into 0, so the array is never indexed with a wrapped
    // size_t. For example, index 2 ("SSH agent") reads kAllSftpAuthMethods[2].
    form.sftpAuthMethod =
        kAllSftpAuthMethods[static_cast<std::size_t>(std::max(0, sshAuth_->currentIndex()))];
    form.sshKeyFile = keyFile_->text().toStdString();
    form.sshKeyPassphrase = keyPassphrase_->text().toStdString();
    form.sshJumpHost = jumpHost_->text().toStdString();
    return form;
}

std::string ConnectionFormWidget::displayName() const {
    return name_->text().toStdString();
}

void ConnectionFormWidget::setKeyModeSilently(SecureFolderKeyMode mode) {
    // Suppresses the idToggled wrapper, so neither keyModeChanged nor anyEdit fires. Visibility is
    // then updated by hand.
    loading_ = true;
    keyMode_->button(mode == SecureFolderKeyMode::customPassword ? kCustomPasswordId : kAutoKeyId)
        ->setChecked(true);
    loading_ = false;
    updateVisibility();
}

// The SFTP login rows: the method picker, the key file with its chooser and passphrase, the jump host.
void ConnectionFormWidget::buildSshRows() {
    // The combo's three items must stay in kAllSftpAuthMethods order, because authIndex and
    // fields() map by position.
    sshAuth_ = new QComboBox(this);
    sshAuth_->setObjectName("sshAuthPicker");
    sshAuth_->addItems({"Password", "Key file", "SSH agent"});
    sshAuth_->setToolTip("How to log in: the password, a private key file (its passphrase is kept in the "
                         "keyring), or the keys of your running ssh-agent.");
    rows_->addRow("Authentication", sshAuth_);
    keyFileRow_ = new QWidget(this);
    auto* keyFileLayout = new QHBoxLayout(keyFileRow_);
    keyFileLayout->setContentsMargins(0, 0, 0, 0);
    keyFile_ = textField("sshKeyFileField", keyFileRow_);
    keyFile_->setPlaceholderText("~/.ssh/id_ed25519");
    chooseKeyFile_ = new QPushButton("Choose…", keyFileRow_);
    chooseKeyFile_->setObjectName("sshKeyFileChooser");
    // Stretch factor 1 gives the path field the spare width, while the button keeps its size.
    keyFileLayout->addWidget(keyFile_, 1);
    keyFileLayout->addWidget(chooseKeyFile_);
    keyPassphrase_ = textField("sshKeyPassphraseField", this, true);
    keyPassphrase_->setPlaceholderText("Only for a key with a passphrase; kept in the keyring");
    jumpHost_ = textField("sshJumpHostField", this);
    jumpHost_->setPlaceholderText("Optional: [user@]host[:port]");
    jumpHost_->setToolTip("Connect through this host first, as ssh's ProxyJump does.");
}

void ConnectionFormWidget::chooseKeyFile() {
    // Opens at the typed path, or at ~/.ssh when the field is empty.
    const auto start = keyFile_->text().isEmpty() ? QDir::home().filePath(".ssh") : keyFile_->text();
    const auto chosen = QFileDialog::getOpenFileName(this, "Choose a private key", start, QString(), nullptr,
                                                     QFileDialog::HideNameFilterDetails);
    // Cancelling returns an empty string, which leaves the field as it was.
    if (!chosen.isEmpty())
        keyFile_->setText(chosen);
}

void ConnectionFormWidget::updateVisibility() {
    // Worked cases: FTPS gives sftp=false, so Password, FTPS mode and the certificate switch show,
    // while the auth, key-file and jump-host rows hide. SFTP with "SSH agent" shows only
    // Authentication and Jump host among the login rows.
    const bool sftp = protocolAt(protocol_->currentIndex()) == SyncProtocol::sftp;
    // Same -1 guard as in fields().
    const auto method = kAllSftpAuthMethods[static_cast<std::size_t>(std::max(0, sshAuth_->currentIndex()))];
    rows_->setRowVisible(sshAuth_, sftp);
    rows_->setRowVisible(password_, !sftp || method == SftpAuthMethod::password);
    rows_->setRowVisible(keyFileRow_, sftp && method == SftpAuthMethod::keyFile);
    rows_->setRowVisible(keyPassphrase_, sftp && method == SftpAuthMethod::keyFile);
    rows_->setRowVisible(jumpHost_, sftp);
    const bool ftps = protocolAt(protocol_->currentIndex()) == SyncProtocol::ftps;
    rows_->setRowVisible(ftpsMode_, ftps);
    rows_->setRowVisible(verifyCertificate_, ftps);
    rows_->setRowVisible(keyBox_, secureFolder_->isChecked());
    // Under Auto, neither the password nor "Remember on this device" is shown.
    const bool custom = keyMode_->checkedId() == kCustomPasswordId;
    keyRows_->setRowVisible(secureFolderPassword_, custom);
    keyRows_->setRowVisible(rememberOnDevice_, custom);
}

} // namespace tarnwick::ui
