#include "ui/TrayFrontEnd.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QStyle>

namespace tarnwick::ui {

TrayFrontEnd::TrayFrontEnd(MenuBarStatusManager& statusModel, std::function<void()> quit)
    : statusModel_(statusModel), quit_(std::move(quit)) {}

void TrayFrontEnd::registerWindow(const std::string& windowId, WindowFactory factory) {
    factories_[windowId] = std::move(factory);
}

void TrayFrontEnd::setupStatusItem() {
    menu_ = std::make_unique<QMenu>();
    QObject::connect(menu_->addAction("Quit Tarnwick"), &QAction::triggered, [this] { quit_(); });
    // Themes differ in what they offer; a tray icon without an image would be invisible.
    const QIcon icon =
        QIcon::fromTheme("folder-remote", QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon));
    trayIcon_ = std::make_unique<QSystemTrayIcon>(icon);
    trayIcon_->setContextMenu(menu_.get());
    refreshStatusItemIcon();
    trayIcon_->show();
}

void TrayFrontEnd::refreshStatusItemIcon() {
    if (trayIcon_)
        trayIcon_->setToolTip(QString::fromStdString(statusModel_.syncRunStatusItemTooltip()));
}

void TrayFrontEnd::refreshStatusMenu() {
    // The menu holds only commands that never change.
}

void TrayFrontEnd::openWindow(const std::string& windowId) {
    auto& window = windows_[windowId];
    if (!window) {
        const auto factory = factories_.find(windowId);
        if (factory == factories_.end())
            return;
        window = factory->second();
    }
    window->show();
}

void TrayFrontEnd::bringWindowToFront(const std::string& windowTitle) {
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle().toStdString() == windowTitle) {
            widget->raise();
            widget->activateWindow();
            return;
        }
}

} // namespace tarnwick::ui
