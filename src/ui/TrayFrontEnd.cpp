/*
 * Drives the tray icon, its StatusMenu and a StatusItemPresenter, and holds the windows opened by
 * identifier. setupStatusItem() needs attach() to have been called first, because the menu's
 * environment reads the application's services and forwards commands to it. Windows come from
 * factories registered by id and are built on first open. They are held through QPointer, so a
 * window destroyed elsewhere reads as null and is built again on the next open.
 */
#include "ui/TrayFrontEnd.h"

#include "app/AppNotifications.h"
#include "app/TarnwickApp.h"
#include "config/FPLog.h"
#include "platform/MainQueue.h"
#include "platform/SystemLog.h"
#include "ui/DesktopNotification.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QUrl>

namespace tarnwick::ui {
namespace {

constexpr const char* kNoTrayMessage =
    "No system tray is available on this desktop, so Tarnwick shows its Settings window instead. "
    "Open Tarnwick again from the applications menu to reach its windows.";

} // namespace

TrayFrontEnd::TrayFrontEnd(MenuBarStatusManager& statusModel, std::function<void()> quit)
    : statusModel_(statusModel), quit_(std::move(quit)) {}

TrayFrontEnd::~TrayFrontEnd() = default;

void TrayFrontEnd::registerWindow(const std::string& windowId, WindowFactory factory) {
    // Registering an id twice replaces the earlier factory; a window already built from it stays
    // open.
    factories_[windowId] = std::move(factory);
}

void TrayFrontEnd::closeWindows() {
    for (auto& [id, window] : windows_)
        delete window.data();
    windows_.clear();
}

void TrayFrontEnd::setUpdateSource(UpdateMenuItemSource* source) {
    updates_ = source;
    // Before setupStatusItem() runs, the source is only stored; setupStatusItem() then hands it to
    // the new menu.
    if (menu_)
        menu_->setUpdateSource(source);
}

void TrayFrontEnd::setupStatusItem() {
    // Without an attached application there are no services to read, so no icon or menu is made.
    if (!app_)
        return;
    auto& services = app_->services();
    menu_ = std::make_unique<StatusMenu>(StatusMenu::Environment{
        .model = statusModel_,
        .accounts = services.accounts(),
        .mountPoint = [&services] { return services.volume().currentSyncFolderURL(); },
        .syncNow = [this] { app_->syncNowFromUser(); },
        .toggleSyncPaused = [this] { app_->toggleSyncPaused(); },
        .openWindow =
            [](const std::string& id) {
                TarnwickApp::postOpenWindow(id);
                AppNotifications::bringWindowToFront().notify({id});
            },
        .openFolder =
            [](const std::filesystem::path& folder) {
                QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
            },
        .quit = quit_,
        .beep = [] { QApplication::beep(); },
    });
    menu_->setUpdateSource(updates_);
    trayIcon_ = std::make_unique<QSystemTrayIcon>();
    trayIcon_->setContextMenu(&menu_->menu());
    presenter_ =
        std::make_unique<StatusItemPresenter>(statusModel_, [this](const QIcon& icon, const QString& tip) {
            trayIcon_->setIcon(icon);
            trayIcon_->setToolTip(tip);
        });
    // Draws at once, not through refresh(), so the icon has an image before it is shown.
    presenter_->applyIfNeeded();
    // A click on the icon opens the menu too, as the right button does.
    QObject::connect(trayIcon_.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             menu_->menu().popup(QCursor::pos());
                     });
    // The icon and menu exist even without a tray; only show() is skipped.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        reportMissingTray();
        return;
    }
    trayIcon_->show();
}

void TrayFrontEnd::reportMissingTray() {
    FPLog::write("[App] No system tray available; opening the Settings window");
    systemLog(kNoTrayMessage);
    showDesktopNotification("Tarnwick is running", kNoTrayMessage);
    // Posted: the application starts listening for window requests after the status item exists.
    MainQueue::shared().post([] { TarnwickApp::postOpenWindow(kSettingsWindowId); });
}

void TrayFrontEnd::refreshStatusItemIcon() {
    if (presenter_)
        presenter_->refresh();
}

void TrayFrontEnd::refreshStatusMenu() {
    if (menu_)
        menu_->refresh();
}

void TrayFrontEnd::openWindow(const std::string& windowId) {
    // operator[] adds a null entry for an unknown id. The entry stays null when no factory is
    // registered.
    auto& window = windows_[windowId];
    if (!window) {
        const auto factory = factories_.find(windowId);
        if (factory == factories_.end())
            return;
        // closeWindows() deletes this widget; the map entry only observes it.
        window = factory->second();
    }
    window->show();
    window->raise();
    window->activateWindow();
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
