// The tray program's adapters headless (offscreen platform): the Qt main queue runs posted and
// delayed work on the main thread, and a window opened by identifier is created once, shown and
// brought to the front by title.
#include "app/AppNotifications.h"
#include "ui/QtMainQueue.h"
#include "ui/TrayFrontEnd.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <thread>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

class TrayFrontEndTest : public ::testing::Test {
protected:
    // The offscreen platform must be selected before the QApplication is built. argc and argv are
    // static because Qt requires them to stay valid for as long as the application exists.
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "tray_tests";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }

    // Pumps events in 20 ms slices until the condition holds or the time limit passes. It returns
    // a final check of the condition so the caller can assert on it.
    bool processUntil(const std::function<bool()>& done, int milliseconds = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < milliseconds)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    static inline QApplication* application = nullptr;
    ui::QtMainQueue queue;
};

TEST_F(TrayFrontEndTest, TheQtMainQueueRunsWorkFromAnyThreadOnTheMainThreadInOrder) {
    std::vector<int> order;
    bool onMainThread = true;
    std::thread worker([&] {
        EXPECT_FALSE(queue.isMainThread());
        // Posted first but delayed by 150 ms, so it is expected to run after the two plain posts,
        // which keep their posting order.
        queue.postAfter(150ms, [&] { order.push_back(3); });
        queue.post([&] {
            onMainThread = onMainThread && queue.isMainThread();
            order.push_back(1);
        });
        queue.post([&] { order.push_back(2); });
    });
    // Joining first means all three items are queued before the main thread starts pumping events.
    worker.join();
    EXPECT_TRUE(queue.isMainThread());
    ASSERT_TRUE(processUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector{1, 2, 3}));
    EXPECT_TRUE(onMainThread);
}

TEST_F(TrayFrontEndTest, AWindowOpensOnceByIdentifierAndComesToTheFrontByTitle) {
    MenuBarStatusManager model;
    ui::TrayFrontEnd frontEnd(model, [] {});
    int created = 0;
    QPointer<QWidget> window;
    // The factory counts how often it is called. The QPointer becomes null if the widget is
    // destroyed.
    frontEnd.registerWindow("settings", [&]() -> QWidget* {
        ++created;
        window = new QWidget;
        window->setObjectName("settingsWindow");
        window->setWindowTitle(QString::fromStdString(windowTitle("settings")));
        return window.data();
    });
    frontEnd.openWindow("settings");
    frontEnd.openWindow("settings");
    frontEnd.openWindow("no such window");
    // The second open of the same identifier reuses the window, and an unknown identifier creates
    // nothing.
    EXPECT_EQ(created, 1);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    QWidget other;
    other.setWindowTitle("Other");
    other.show();
    other.activateWindow();
    // Another window is made active first, so bringing Settings to the front has a visible effect.
    ASSERT_TRUE(processUntil([&] { return QApplication::activeWindow() == &other; }));
    // Matches the window by its title, which was set from windowTitle("settings").
    frontEnd.bringWindowToFront("Settings");
    EXPECT_TRUE(processUntil([&] { return QApplication::activeWindow() == window.data(); }));
    delete window.data();
}

} // namespace
} // namespace tarnwick::test
