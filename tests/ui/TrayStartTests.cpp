// Starting without a tray host: the application must say so and show its Settings window, in process
// and as the real program.
#include "UiTestSupport.h"
#include "app/AppNotifications.h"
#include "app/AppUpdateController.h"
#include "app/TarnwickApp.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/TrayFrontEnd.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <fstream>
#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

class TrayStartTest : public IsolatedHomeTest {
protected:
    // Folder drive mode and debug logging are set before any app starts, so its messages land in
    // fp_debug.log, which debugLog reads.
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        UserDefaults::standard().setString("Tarnwick.driveMode", "folder");
        UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
    }
    // Reads the whole log each time it is called. A missing file yields an empty string.
    std::string debugLog() const {
        std::ifstream file(dataFolder() / "fp_debug.log");
        return {std::istreambuf_iterator<char>(file), {}};
    }
};

TEST_F(TrayStartTest, WithoutATrayTheSettingsWindowOpens) {
    // The test depends on the offscreen platform having no tray host, which is the case under
    // test.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray host";
    QPointer<QWidget> settings;
    ui::TrayFrontEnd frontEnd(MenuBarStatusManager::shared(), [] {});
    frontEnd.registerWindow(kSettingsWindowId, [&settings] {
        settings = new QWidget;
        settings->setWindowTitle("Settings");
        return settings.data();
    });
    {
        // The app lives in an inner block, so it is destroyed before the settings widget is
        // deleted.
        TarnwickApp app(frontEnd);
        frontEnd.attach(app);
        app.applicationDidFinishLaunching();
        EXPECT_TRUE(processEventsUntil([&] { return settings && settings->isVisible(); }));
        EXPECT_NE(debugLog().find("[App] No system tray available"), std::string::npos) << debugLog();
        bool unmounted = false;
        // Shutdown finishes through the callback, which is waited for for up to 20 seconds.
        app.applicationWillTerminate([&] { unmounted = true; });
        EXPECT_TRUE(processEventsUntil([&] { return unmounted; }, 20000));
    }
    delete settings.data();
}

TEST_F(TrayStartTest, TheUpdateEntryShowsTheUpdateCheckersStateOnceItChanges) {
    // No feed address: the launch's start of the checker turns "checking" into "not available".
    AppUpdateController updates({MainQueue::shared(), UserDefaults::standard(), nullptr, "1.4.10", ""});
    ui::TrayFrontEnd frontEnd(MenuBarStatusManager::shared(), [] {});
    QPointer<QWidget> settings; // without a tray the launch opens it
    // The assignment returns the new widget, so the factory both records it and hands it over.
    frontEnd.registerWindow(kSettingsWindowId, [&settings] { return settings = new QWidget; });
    {
        TarnwickApp::Options options;
        options.addons.updateChecker = &updates;
        TarnwickApp app(frontEnd, std::move(options));
        frontEnd.attach(app);
        // The front end gets the same controller the app starts at launch, so the menu entry
        // follows the checker's state.
        frontEnd.setUpdateSource(&updates);
        app.applicationDidFinishLaunching();
        ASSERT_TRUE(frontEnd.statusMenu());
        auto* entry = frontEnd.statusMenu()->menu().findChild<QAction*>("appUpdate");
        ASSERT_TRUE(entry);
        // Polls until the entry's text changes to the checker's "not available" state, which comes
        // after launch starts the checker.
        EXPECT_TRUE(processEventsUntil([&] { return entry->text() == "Update server not available."; }))
            << entry->text().toStdString();
        EXPECT_FALSE(entry->isEnabled());
        bool unmounted = false;
        app.applicationWillTerminate([&] { unmounted = true; });
        EXPECT_TRUE(processEventsUntil([&] { return unmounted; }, 20000));
    }
    delete settings.data();
}

// Runs the built tray program as a child process under the test's temporary home, with its own
// data, config and runtime directories.
TEST_F(TrayStartTest, TheProgramStartsAndKeepsRunningWithoutATray) {
    QProcess program;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", QString::fromStdString(home().string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((home() / "data").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home() / "config").string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(home().string()));
    // The session bus address inherited from the test's environment is removed for the child.
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    program.setProcessEnvironment(environment);
    program.start(TARNWICK_TRAY_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted());
    // Waits up to 20 seconds for the log to report the missing tray. It then waits for the update
    // checker's message that no feed is set, which shows the checker started at launch.
    const bool told = processEventsUntil(
        [&] { return debugLog().find("[App] No system tray available") != std::string::npos; }, 20000);
    EXPECT_TRUE(told) << debugLog();
    EXPECT_TRUE(processEventsUntil(
        [&] { return debugLog().find("[Update] SUFeedURL not set") != std::string::npos; }, 20000))
        << "the program starts the update checker at launch\n"
        << debugLog();
    // The program must still be running after both messages appear; on failure, its error output
    // is printed.
    EXPECT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    program.terminate();
    // Terminates the program politely first, and kills it if it has not exited within 20 seconds.
    if (!program.waitForFinished(20000))
        program.kill();
}

} // namespace
} // namespace tarnwick::test
