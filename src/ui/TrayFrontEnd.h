#pragma once

#include "app/ApplicationFrontEnd.h"
#include "app/MenuBarStatusManager.h"
#include "app/UpdateMenuItemSource.h"
#include "ui/StatusItemPresenter.h"
#include "ui/StatusMenu.h"

#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

namespace tarnwick {
class TarnwickApp;
}

namespace tarnwick::ui {

// The tray program's side of the application: the tray icon with its menu, and the windows opened by
// identifier. Windows are registered by the code that builds them; each is created on first use.
// Without a tray host the program says so once and opens the settings window instead, so it is never
// left running invisibly.
class TrayFrontEnd final : public ApplicationFrontEnd {
public:
    using WindowFactory = std::function<QWidget*()>;

    TrayFrontEnd(MenuBarStatusManager& statusModel, std::function<void()> quit);
    ~TrayFrontEnd() override;

    void registerWindow(const std::string& windowId, WindowFactory factory);
    // Deletes the windows opened so far; before the application they show is destroyed.
    void closeWindows();
    // The application whose services the menu reads and whose commands it runs; before launch.
    void attach(TarnwickApp& app) { app_ = &app; }
    void setUpdateSource(UpdateMenuItemSource* source);

    void setupStatusItem() override;
    void refreshStatusItemIcon() override;
    void refreshStatusMenu() override;
    void openWindow(const std::string& windowId) override;
    void bringWindowToFront(const std::string& windowTitle) override;

    StatusMenu* statusMenu() const noexcept { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const noexcept { return trayIcon_.get(); }

private:
    void reportMissingTray();

    MenuBarStatusManager& statusModel_;
    std::function<void()> quit_;
    TarnwickApp* app_ = nullptr;
    UpdateMenuItemSource* updates_ = nullptr;
    std::unique_ptr<StatusMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::unique_ptr<StatusItemPresenter> presenter_;
    std::map<std::string, WindowFactory> factories_;
    std::map<std::string, QPointer<QWidget>> windows_;
};

} // namespace tarnwick::ui
