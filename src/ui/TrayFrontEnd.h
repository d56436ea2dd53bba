#pragma once

#include "app/ApplicationFrontEnd.h"
#include "app/MenuBarStatusManager.h"

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

namespace tarnwick::ui {

// The tray program's side of the application: the tray icon with its menu, and the windows opened by
// identifier. Windows are registered by the code that builds them; each is created on first use.
class TrayFrontEnd final : public ApplicationFrontEnd {
public:
    using WindowFactory = std::function<QWidget*()>;

    TrayFrontEnd(MenuBarStatusManager& statusModel, std::function<void()> quit);

    void registerWindow(const std::string& windowId, WindowFactory factory);

    void setupStatusItem() override;
    void refreshStatusItemIcon() override;
    void refreshStatusMenu() override;
    void openWindow(const std::string& windowId) override;
    void bringWindowToFront(const std::string& windowTitle) override;

private:
    MenuBarStatusManager& statusModel_;
    std::function<void()> quit_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::map<std::string, WindowFactory> factories_;
    std::map<std::string, QPointer<QWidget>> windows_;
};

} // namespace tarnwick::ui
