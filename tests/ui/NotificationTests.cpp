// Desktop notifications over a private session bus (dbus-run-session): the test itself answers as the
// desktop's notification service and records what it is asked to show.
#include "UiTestSupport.h"
#include "platform/MainQueue.h"
#include "sync/SyncDiskFullAlert.h"
#include "ui/DesktopNotification.h"
#include "ui/QtMainQueue.h"
#include "ui/StorageAlerts.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QVariantMap>
#include <gtest/gtest.h>

namespace tarnwick::test {

// Stands in for the desktop's notification service. A test registers it under the standard object
// path and service name on its own bus connection, so a notification sent over the session bus
// reaches this object.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Holds one "application|summary|body" entry for each Notify call, in the order the calls
    // arrived. The tests check how many entries there are and how each one starts.
    QStringList shown;

public slots:
    // This is the only slot that gets exported, because the fixture registers with
    // ExportScriptableSlots. The id it returns is the list size after the append, so the first
    // notification gets 1 and the second gets 2.
    Q_SCRIPTABLE uint Notify(const QString& application, uint, const QString&, const QString& summary,
                             const QString& body, const QStringList&, const QVariantMap&, int) {
        shown << application + "|" + summary + "|" + body;
        return shown.size();
    }
};

namespace {

class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test is skipped, not failed, when no session bus is reachable. The program needs a
        // bus from its launcher.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus; this program runs under dbus-run-session";
        ASSERT_TRUE(server.isConnected());
        ASSERT_TRUE(server.registerObject("/org/freedesktop/Notifications", &service,
                                          QDBusConnection::ExportScriptableSlots));
        ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));
    }
    // connectToBus returns the existing connection when one with this name is already open. Each
    // test's fixture therefore reuses "notificationService", so the name and path are released
    // here for the next SetUp to register again.
    void TearDown() override {
        server.unregisterService("org.freedesktop.Notifications");
        server.unregisterObject("/org/freedesktop/Notifications");
    }

    // This connection is separate from QDBusConnection::sessionBus(), and it owns the service
    // name.
    QDBusConnection server =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notificationService");
    NotificationService service;
};

TEST_F(NotificationTest, StorageAlertsBecomeNotificationsWhereNoWindowCanShow) {
    ui::installStorageAlertPresenter();
    SyncDiskFullAlert::presentIfNeeded({SyncStorageIssue::localDiskFull, SyncStorageIssue::remoteDiskFull});
    // D-Bus calls to the in-process service are answered only while events run, so the test polls
    // the event loop until both entries arrive.
    EXPECT_TRUE(processEventsUntil([&] { return service.shown.size() == 2; }));
    ASSERT_EQ(service.shown.size(), 2);
    EXPECT_TRUE(
        service.shown[0].startsWith("Tarnwick|Not enough disk space|Could not write to the Tarnwick disk"));
    EXPECT_TRUE(service.shown[1].startsWith("Tarnwick|Server storage full|"));
}

TEST_F(NotificationTest, WithoutTheServiceNothingIsSent) {
    // Only the name is dropped. The exported object stays, but nothing on the bus can reach it by
    // name any more.
    server.unregisterService("org.freedesktop.Notifications");
    EXPECT_FALSE(ui::showDesktopNotification("Title", "Body"));
    // Any stray delivery gets a chance to land before the empty list is checked.
    drainEvents();
    EXPECT_TRUE(service.shown.isEmpty());
}

} // namespace
} // namespace tarnwick::test

int main(int argc, char** argv) {
    // Setting the offscreen platform lets QApplication start without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    tarnwick::ui::QtMainQueue mainQueue;
    // The main queue is installed before any test runs. It is removed again before mainQueue goes
    // out of scope.
    tarnwick::MainQueue::install(&mainQueue);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    tarnwick::MainQueue::install(nullptr);
    return status;
}

#include "NotificationTests.moc"
