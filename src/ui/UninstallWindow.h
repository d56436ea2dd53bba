#pragma once

#include "app/PreUninstallCleanup.h"

#include <QWidget>
#include <memory>

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace tarnwick::ui {

// The window that removes all local data before the user uninstalls Tarnwick: two notes, the button
// with a confirmation, a busy indicator while the removal runs and its outcome in red or green.
class UninstallWindow final : public QWidget {
public:
    // `cleanup` may be none when this build has no removal; the window then says so.
    explicit UninstallWindow(PreUninstallCleanup* cleanup, QWidget* parent = nullptr);

    bool inProgress() const noexcept { return inProgress_; }

private:
    void askToConfirm(const QString& title, const QString& text, bool removeUnsyncedFiles);
    void runCleanup(bool removeUnsyncedFiles);
    void finished(const PreUninstallCleanupResult& result);
    void showMessages(const QString& error, const QString& success);

    PreUninstallCleanup* cleanup_;
    bool inProgress_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QLabel* errorMessage_ = nullptr;
    QLabel* successMessage_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
};

} // namespace tarnwick::ui
