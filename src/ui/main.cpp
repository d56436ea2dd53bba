// The tray application: the same core as the CLI, shown through a tray icon and windows.
#include "app/AppNotifications.h"
#include "app/AppUpdateController.h"
#include "app/InstanceRequests.h"
#include "app/PreUninstallCleanup.h"
#include "app/TarnwickApp.h"
#include "platform/Error.h"
#include "platform/ShutdownSignals.h"
#include "platform/SingleInstance.h"
#include "remote/sftp/SshLibrary.h"
#include "ui/DebugLogWindow.h"
#include "ui/HelpWindow.h"
#include "ui/QtMainQueue.h"
#include "ui/StorageAlerts.h"
#include "ui/TrayFrontEnd.h"
#include "ui/UninstallWindow.h"
#include "ui/settings/SettingsWindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <iostream>
#include <utility>

namespace {

std::vector<std::string> urlArguments(int argc, char** argv) {
    std::vector<std::string> urls;
    for (int index = 1; index < argc; ++index)
        urls.emplace_back(argv[index]);
    return urls;
}

void registerWindows(tarnwick::ui::TrayFrontEnd& frontEnd, tarnwick::TarnwickApp& app,
                     tarnwick::PreUninstallCleanup& cleanup) {
    using namespace tarnwick;
    frontEnd.registerWindow(kSettingsWindowId, [&app] {
        return new ui::SettingsWindow({app.services(), [&app](SyncRunControl::Completion done) {
                                           app.syncNowFromUser(std::move(done));
                                       }});
    });
    frontEnd.registerWindow(kDebugWindowId, [] { return new ui::DebugLogWindow; });
    frontEnd.registerWindow(kHelpWindowId, [] { return new ui::HelpWindow; });
    frontEnd.registerWindow(kUninstallWindowId, [&cleanup] { return new ui::UninstallWindow(&cleanup); });
}

} // namespace

int main(int argc, char** argv) {
    tarnwick::initializeSshLibrary(); // before Qt or anything else starts a thread
    const auto urls = urlArguments(argc, argv);
    // A second start hands its addresses to the running instance and ends.
    if (tarnwick::askRunningInstance({{"command", "open"}, {"urls", urls}}))
        return 0;

    // Before Qt starts its threads, so a kill or a logout reaches the handler below.
    tarnwick::ShutdownSignals::block();
    QApplication application(argc, argv);
    application.setApplicationName("Tarnwick");
    // The tray icon is the only window at first; closing a window must not quit.
    application.setQuitOnLastWindowClosed(false);
    tarnwick::ui::QtMainQueue mainQueue;
    tarnwick::MainQueue::install(&mainQueue);
    // Outlives the application and the menu, which both hold it.
    tarnwick::AppUpdateController updates(
        {mainQueue, tarnwick::UserDefaults::standard(), [](const std::string& address) {
             QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
         }});

    std::unique_ptr<tarnwick::TarnwickApp> app;
    bool quitting = false;
    const auto quit = [&app, &quitting] {
        // Quitting detaches the drive first and ends the program once it is detached.
        if (!app || std::exchange(quitting, true))
            return;
        app->applicationWillTerminate([] { QApplication::quit(); });
    };
    tarnwick::ui::TrayFrontEnd frontEnd(tarnwick::MenuBarStatusManager::shared(), quit);
    std::unique_ptr<tarnwick::InstanceRequests> requests;
    std::unique_ptr<tarnwick::InstanceServer> instance;
    try {
        // Requests are answered on the main queue, which runs only once the application exists.
        instance = tarnwick::InstanceServer::claim(
            [&requests](const nlohmann::json& request) { return requests->answer(request); });
    } catch (const tarnwick::Error& error) {
        std::cerr << "tarnwick: " << error.message() << "\n";
        return 1;
    }
    if (!instance) {
        // Another instance claimed the socket between the first question and now.
        tarnwick::askRunningInstance({{"command", "open"}, {"urls", urls}});
        return 0;
    }
    tarnwick::TarnwickApp::Options options;
    options.addons.updateChecker = &updates;
    app = std::make_unique<tarnwick::TarnwickApp>(frontEnd, std::move(options));
    frontEnd.attach(*app);
    frontEnd.setUpdateSource(&updates);
    tarnwick::SettingsPreUninstallCleanup cleanup(app->services().settings());
    registerWindows(frontEnd, *app, cleanup);
    tarnwick::ui::installStorageAlertPresenter();
    requests = std::make_unique<tarnwick::InstanceRequests>(*app);
    app->applicationDidFinishLaunching();
    app->openURLs(urls);
    const tarnwick::ShutdownSignals shutdownSignals(quit);
    const int status = application.exec();
    instance.reset();
    requests.reset();
    // Windows read the application's services: they go first.
    frontEnd.closeWindows();
    app.reset();
    return status;
}
