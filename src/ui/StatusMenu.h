#pragma once

#include "app/MenuBarStatusManager.h"
#include "app/UpdateMenuItemSource.h"
#include "config/AccountManager.h"

#include <QMenu>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::ui {

// The tray icon's menu: account line, the sync row (a checkable entry, since tray menus cannot hold
// widgets), the commands and the windows. Built once; refresh() brings every entry up to date.
class StatusMenu {
public:
    // What the menu reads and what its entries do.
    struct Environment {
        MenuBarStatusManager& model;
        AccountManager& accounts;
        std::function<std::optional<std::filesystem::path>()> mountPoint;
        std::function<void()> syncNow;
        std::function<void()> toggleSyncPaused;
        std::function<void(const std::string& windowId)> openWindow;
        std::function<void(const std::filesystem::path& folder)> openFolder;
        std::function<void()> quit;
        std::function<void()> beep;
    };

    explicit StatusMenu(Environment environment);

    QMenu& menu() noexcept { return menu_; }
    // The update checker whose state the update entry shows; none keeps the "checking" title.
    void setUpdateSource(UpdateMenuItemSource* source) { updates_ = source; }
    void refresh();

private:
    QAction* addEntry(const char* objectName, const QString& title, std::function<void()> action);
    void refreshSyncNow();
    void refreshUpdate();
    void syncNowChosen();
    void openDriveChosen();

    Environment environment_;
    QMenu menu_;
    UpdateMenuItemSource* updates_ = nullptr;
    QAction* accountLine_ = nullptr;
    QAction* syncRow_ = nullptr;
    QAction* syncNow_ = nullptr;
    QAction* openDrive_ = nullptr;
    QAction* update_ = nullptr;
};

} // namespace tarnwick::ui
