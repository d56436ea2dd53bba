// Renders the tray menu and each window into PNG files for the documentation. Run it through
// scripts/screenshots.sh, which gives it a display and a throw-away home.
#include "app/ApplicationServices.h"
#include "app/MenuBarStatusManager.h"
#include "config/AccountManager.h"
#include "config/FPLog.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "securefolder/SecureFolderKeyManager.h"
#include "ui/CloudStatusImage.h"
#include "ui/DebugLogWindow.h"
#include "ui/HelpWindow.h"
#include "ui/QtMainQueue.h"
#include "ui/StatusMenu.h"
#include "ui/UninstallWindow.h"
#include "ui/settings/SettingsWindow.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <iostream>

namespace {

using namespace tarnwick;

// The window is shown and the test waits 300 ms for layout and painting before the grab. A failed
// write is reported on stderr, and the remaining captures still run.
void save(QWidget& widget, const QString& folder, const QString& name) {
    widget.show();
    QTest::qWait(300);
    const auto path = folder + "/" + name + ".png";
    if (!widget.grab().save(path))
        std::cerr << "could not write " << path.toStdString() << "\n";
}

// The default account gets sample WebDAV values and is marked as tested, so the windows draw it in
// its tested state.
Account sampleAccount() {
    auto account = AccountManager::makeDefaultAccount();
    account.displayName = "Home server";
    account.config.protocolType = SyncProtocol::webdav;
    account.config.host = "dav.example.org";
    account.config.username = "ann";
    account.config.connectionTestCompleted = true;
    return account;
}

// The tray icon in its three appearances beside each other, at panel size and at 64 pixels.
void saveIcons(const QString& folder) {
    // Each appearance takes 102 pixels: the 22-pixel icon at x+4 and the 64-pixel icon at x+30,
    // which ends at x+94. Three appearances make 306 pixels. The 72-pixel height fits the large
    // icon, drawn from y=4 to y=68.
    QImage strip(3 * 72 + 3 * 30, 72, QImage::Format_ARGB32_Premultiplied);
    // The image starts transparent, so the PNG keeps an alpha background around the icons.
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    int x = 0;
    for (const auto appearance : {MenuBarCloudIconAppearance::neutral, MenuBarCloudIconAppearance::syncing,
                                  MenuBarCloudIconAppearance::error}) {
        painter.drawImage(x + 4, 28, ui::renderCloud(appearance, 22));
        painter.drawImage(x + 30, 4, ui::renderCloud(appearance, 64));
        x += 102;
    }
    // The painter is ended before the save, so no drawing is still pending on the image.
    painter.end();
    strip.save(folder + "/tray-icons.png");
}

// The settings window over the sample account in use, tested, with its secure folder's key ready and a
// sync due shortly.
void saveSettings(const QString& folder) {
    // These services exist only inside this function. Their accounts and status model are set up
    // just for this capture.
    ApplicationServices services;
    auto account = sampleAccount();
    account.config.port = 443;
    account.config.rootPath = "/remote.php/dav/files/ann";
    account.config.password = "sample";
    account.config.secureFolderEnabled = true;
    account.config.remoteCapabilities.remoteDiskSpaceLikelySupported = true;
    // There are two accounts, and the sample one is current, so the window shows a second account
    // in its picker.
    services.accounts().replaceWith(
        {account, Account{Uuid::generate(), "Office", AccountManager::newAccountConfiguration()}},
        account.id);
    // The automatic key is created ahead of time, so the window finds a key for the account it
    // shows.
    SecureFolderKeyManager::getOrCreateKey(account.id, SecureFolderKeyMode::autoKeychain, false);
    auto& model = services.statusModel();
    // The same numbers are used for the tray menu in main: 30 billion out of 100 billion bytes.
    model.assignLastRemoteDiskSpace(RemoteDiskSpace{30'000'000'000, 100'000'000'000});
    model.assignNextSyncFireDate(std::chrono::system_clock::now() + std::chrono::seconds(42));
    model.assignLastSyncResultLine("Today 09:41 \u00B7 Synced: 3 downloaded, 1 uploaded");
    {
        // The sync-now callback answers at once with no message. The braces destroy the window
        // before the model values are cleared below.
        ui::SettingsWindow settings({services, [](SyncRunControl::Completion done) { done(std::nullopt); }});
        settings.resize(700, 880);
        save(settings, folder, "settings");
    }
    // The three values assigned for the capture are cleared again.
    model.assignLastRemoteDiskSpace(std::nullopt);
    model.assignNextSyncFireDate(std::nullopt);
    model.assignLastSyncResultLine({});
}

// The connection form of an SFTP account that logs in with a key file, through a jump host.
void saveSftpKeySettings(const QString& folder) {
    ApplicationServices services;
    auto account = AccountManager::makeDefaultAccount();
    account.displayName = "Office server";
    account.config.host = "files.example.org";
    account.config.username = "ann";
    account.config.rootPath = "/srv/ann";
    account.config.sftpAuthMethod = SftpAuthMethod::keyFile;
    account.config.sshKeyFile = "~/.ssh/id_ed25519";
    account.config.sshJumpHost = "ann@bastion.example.org";
    // This is the only account and it is current, so the form opens on it.
    services.accounts().replaceWith({account}, account.id);
    ui::SettingsWindow settings({services, [](SyncRunControl::Completion done) { done(std::nullopt); }});
    settings.resize(700, 880);
    save(settings, folder, "settings-sftp-key");
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ui::QtMainQueue mainQueue;
    MainQueue::install(&mainQueue);
    // The output folder comes from the first argument and defaults to docs/screenshots. mkpath
    // creates any missing parents.
    const QString folder = argc > 1 ? argv[1] : "docs/screenshots";
    QDir().mkpath(folder);

    // Debug logging is switched on and a few sample lines are written, so the debug log window
    // captured below has content.
    UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
    FPLog::write("[App] launched");
    FPLog::write("[SyncVolume] mounting path=\"" + QDir::homePath().toStdString() + "/Tarnwick\"");
    FPLog::write("[Sync] run() called");
    FPLog::write("[Sync] Synced: 3 downloaded, 1 uploaded, 0 deleted");

    AccountManager accounts;
    const auto account = sampleAccount();
    accounts.replaceWith({account}, account.id);
    MenuBarStatusManager model;
    model.assignLastRemoteDiskSpace(RemoteDiskSpace{30'000'000'000, 100'000'000'000});
    // A sync is marked as running with 3 of 10 files done, so the menu shows its progress state.
    model.setSyncRunActive(true);
    model.setSyncRunFileProgress(3, 10);
    // Every action is a no-op, and mountPoint reports none, so the menu is drawn for a drive with
    // no mount point.
    ui::StatusMenu menu({.model = model,
                         .accounts = accounts,
                         .mountPoint = [] { return std::nullopt; },
                         .syncNow = [] {},
                         .toggleSyncPaused = [] {},
                         .openWindow = [](const std::string&) {},
                         .openFolder = [](const std::filesystem::path&) {},
                         .quit = [] {},
                         .beep = [] {}});
    // The menu is popped up and given 300 ms to draw before the grab. It is closed before the
    // other windows are shown.
    menu.menu().popup(QPoint(40, 40));
    QTest::qWait(300);
    menu.menu().grab().save(folder + "/menu.png");
    menu.menu().close();
    saveIcons(folder);

    ui::DebugLogWindow debug;
    debug.resize(640, 420);
    save(debug, folder, "debug");
    ui::HelpWindow help;
    help.resize(760, 1560);
    // Every tool button in the help window is checked before the tall 1560-pixel capture.
    for (auto* toggle : help.findChildren<QToolButton*>())
        toggle->setChecked(true);
    save(help, folder, "help");
    ui::UninstallWindow uninstall(nullptr);
    uninstall.resize(520, 260);
    save(uninstall, folder, "uninstall");
    saveSettings(folder);
    saveSftpKeySettings(folder);
    // The queue is uninstalled before mainQueue is destroyed at the end of main.
    MainQueue::install(nullptr);
    return 0;
}
