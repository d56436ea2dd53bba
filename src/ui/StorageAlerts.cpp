/*
 * Registers one presenter with SyncDiskFullAlert. The presenter shows each alert's title and text
 * in a blocking warning box when the Qt platform can display windows, and as a desktop
 * notification on the "offscreen" and "minimal" platforms.
 */
#include "ui/StorageAlerts.h"

#include "sync/SyncDiskFullAlert.h"
#include "ui/DesktopNotification.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace tarnwick::ui {
namespace {

// Headless platforms render windows nobody sees.
bool windowsCanShow() {
    const auto platform = QGuiApplication::platformName();
    return platform != "offscreen" && platform != "minimal";
}

} // namespace

void installStorageAlertPresenter() {
    SyncDiskFullAlert::setPresenter([](const StorageAlert& alert) {
        const auto title = QString::fromStdString(alert.title);
        const auto text = QString::fromStdString(alert.text);
        if (windowsCanShow())
            QMessageBox::warning(nullptr, title, text);
        else
            showDesktopNotification(title, text);
    });
}

} // namespace tarnwick::ui
