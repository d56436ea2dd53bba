/*
 * Builds the uninstall window's layout once and runs the removal through a PreUninstallCleanup
 * after the user confirms. The button opens a confirmation that does not remove unsynced files.
 * Confirming calls runCleanup(), which disables the button and shows the busy bar until finished()
 * receives the result. If the result reports unsynced files, finished() asks again with their
 * removal allowed; otherwise it shows the error text or the success text. The alive_ token keeps a
 * completion that arrives after the window is destroyed from touching it.
 */
#include "ui/UninstallWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::ui {
namespace {

constexpr const char* kRemoveTitle = "Remove local data and disable sync";
constexpr const char* kSuccess =
    "Done. Local data removed and sync disabled. You can quit and remove the app.";

// The label is parented to the window, so Qt deletes it with the window.
QLabel* bodyText(const char* objectName, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    return label;
}

// The label starts empty and hidden, and showMessages() reveals it only for non-empty text. The
// color is set on WindowText in the label's own palette, the role a QLabel draws its text with.
QLabel* coloredMessage(const char* objectName, const QColor& color, QWidget* parent) {
    auto* label = bodyText(objectName, {}, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setVisible(false);
    return label;
}

} // namespace

UninstallWindow::UninstallWindow(PreUninstallCleanup* cleanup, QWidget* parent)
    : QWidget(parent), cleanup_(cleanup) {
    setWindowTitle("Uninstall");
    setObjectName("uninstallWindow");
    setMinimumSize(380, 200);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);
    // PlaceholderText is the palette's muted text role, so the two notes read as secondary to the
    // outcome messages.
    const auto dimmed = [](QLabel* label) {
        label->setForegroundRole(QPalette::PlaceholderText);
        return label;
    };
    stack->addWidget(dimmed(bodyText(
        "explanation",
        "If you remove the app, data in Application Support stays on disk. Use the button below to unmount "
        "the drive, disable the cloud store sync, and delete all local cache, accounts and logs.",
        this)));
    stack->addWidget(
        dimmed(bodyText("restoreNote",
                        "After reinstalling, you can turn \"Sync accounts through the cloud store\" "
                        "back on in Settings to restore your accounts from the cloud store.",
                        this)));
    errorMessage_ = coloredMessage("errorMessage", QColor(0xD7, 0x26, 0x1E), this);
    successMessage_ = coloredMessage("successMessage", QColor(0x1E, 0x8E, 0x3E), this);
    stack->addWidget(errorMessage_);
    stack->addWidget(successMessage_);

    auto* row = new QHBoxLayout;
    removeButton_ = new QPushButton(kRemoveTitle, this);
    removeButton_->setObjectName("removeButton");
    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress");
    progress_->setRange(0, 0); // busy: the removal reports no steps
    progress_->setMaximumWidth(80);
    progress_->setTextVisible(false);
    progress_->setVisible(false);
    row->addWidget(removeButton_);
    row->addWidget(progress_);
    row->addStretch(1);
    stack->addLayout(row);
    stack->addStretch(1);
    // The first round never removes unsynced files; only finished() asks with true.
    QObject::connect(removeButton_, &QPushButton::clicked, this, [this] {
        askToConfirm(
            "Remove all local data?",
            "This will unmount the drive, disable the cloud store account sync, and delete all local "
            "cache, account data and logs. You can restore from the cloud store after reinstalling. "
            "Continue?",
            false);
    });
}

void UninstallWindow::askToConfirm(const QString& title, const QString& text, bool removeUnsyncedFiles) {
    // Parented to the window and deleted on close, so every confirmation is a fresh dialog that
    // frees itself.
    auto* dialog = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, this);
    dialog->setObjectName("confirmDialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* remove = dialog->addButton(kRemoveTitle, QMessageBox::DestructiveRole);
    remove->setObjectName("confirmRemoveButton");
    dialog->addButton(QMessageBox::Cancel)->setObjectName("cancelButton");
    // Cancel is the default button, so pressing Return does not start the removal.
    dialog->setDefaultButton(QMessageBox::Cancel);
    // Only the destructive button starts a round; Cancel and closing the dialog do nothing. The
    // flag is captured per dialog, so each dialog runs the round it was opened for.
    QObject::connect(dialog, &QMessageBox::buttonClicked, this,
                     [this, remove, removeUnsyncedFiles](QAbstractButton* button) {
                         if (button == remove)
                             runCleanup(removeUnsyncedFiles);
                     });
    // open() shows the dialog window-modal and returns at once; the answer arrives through
    // buttonClicked.
    dialog->open();
}

void UninstallWindow::runCleanup(bool removeUnsyncedFiles) {
    // Clears the previous round's messages.
    showMessages({}, {});
    if (!cleanup_) {
        showMessages("Removing local data is not available in this build.", {});
        return;
    }
    inProgress_ = true;
    removeButton_->setEnabled(false);
    progress_->setVisible(true);
    cleanup_->runPreUninstallCleanup(removeUnsyncedFiles,
                                     [this, alive = std::weak_ptr<bool>(alive_)](const auto& result) {
                                         if (alive.lock())
                                             finished(result);
                                     });
}

void UninstallWindow::finished(const PreUninstallCleanupResult& result) {
    inProgress_ = false;
    // The button and busy bar are restored before any second question, so the user can also start
    // over from the button.
    removeButton_->setEnabled(true);
    progress_->setVisible(false);
    if (result.unsyncedFilesFound) {
        // Files the server may not have are removed only after the user agreed a second time.
        askToConfirm("Remove files that are not on the server?",
                     QString::fromStdString(result.errorMessage.value_or("")) + "\n\nRemove them anyway?",
                     true);
        return;
    }
    if (result.errorMessage)
        showMessages(QString::fromStdString(*result.errorMessage), {});
    else
        showMessages({}, kSuccess);
}

void UninstallWindow::showMessages(const QString& error, const QString& success) {
    errorMessage_->setText(error);
    // Passing two empty strings hides both labels, which is how runCleanup() resets them.
    errorMessage_->setVisible(!error.isEmpty());
    successMessage_->setText(success);
    successMessage_->setVisible(!success.isEmpty());
}

} // namespace tarnwick::ui
