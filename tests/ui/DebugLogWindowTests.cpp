/*
 * Exercises the debug log window against a log reader the test controls, plus the application's
 * version line. HeldLog supplies the window's read callback and can block it, letting a test act
 * while a load is still in flight. The window tests find widgets by object name, wait on
 * isLoading, and read labels and the clipboard. A default-constructed window reads the real log
 * and the stored logging switches.
 */
#include "UiTestSupport.h"
#include "app/AppVersionLine.h"
#include "config/FPLog.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/DebugLogWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace tarnwick::test {
namespace {

// A log whose reads wait until the test lets them finish.
struct HeldLog {
    std::mutex mutex;
    std::condition_variable released;
    bool open = true;
    // Counted before the wait, so a test sees a load begin even while the read is held.
    std::atomic<int> reads = 0;
    std::string text = "App support: /data\n---\nline one\nline two";

    // The reader blocks until open is true and then returns text; the second callback does
    // nothing.
    ui::DebugLogWindow::LogAccess access() {
        return {[this] {
                    ++reads;
                    std::unique_lock lock(mutex);
                    released.wait(lock, [this] { return open; });
                    return text;
                },
                [] {}};
    }
    void hold() {
        std::lock_guard lock(mutex);
        open = false;
    }
    // The notify comes after the lock is dropped, so a woken reader does not block on the mutex
    // again.
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }
};

class DebugLogWindowTest : public IsolatedHomeTest {
protected:
    // Reports a missing widget as a test failure but still returns null to the caller.
    template <typename Widget> Widget* find(ui::DebugLogWindow& window, const char* name) {
        auto* widget = window.findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString shown(ui::DebugLogWindow& window, const char* name) { return find<QLabel>(window, name)->text(); }
};

TEST_F(DebugLogWindowTest, SplitsTheLogAtItsFirstLineFeed) {
    // The first line goes to appSupportLine and the rest to logBox, and nothing after the line
    // feed shows "(empty)". Copy always takes the whole unsplit text.
    const std::vector<std::tuple<std::string, QString, QString>> cases = {
        {"App support: /data\n---\nfirst\nsecond", "App support: /data", "---\nfirst\nsecond"},
        {"App support: /data", "App support: /data", "(empty)"},
        {"App support: /data\n", "App support: /data", "(empty)"},
    };
    for (const auto& [text, line, box] : cases) {
        HeldLog log;
        log.text = text;
        ui::DebugLogWindow window(log.access());
        window.show();
        ASSERT_TRUE(processEventsUntil([&] { return !window.isLoading(); }));
        EXPECT_EQ(shown(window, "appSupportLine"), line);
        EXPECT_EQ(shown(window, "logBox"), box);
        find<QPushButton>(window, "copyButton")->click();
        EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(text));
    }
}

TEST_F(DebugLogWindowTest, ARefreshDuringALoadReadsTheSwitchButNotTheLogAgain) {
    HeldLog log;
    log.hold();
    ui::DebugLogWindow window(log.access());
    window.show();
    // The held read starts at show, so the box still shows the loading text.
    ASSERT_TRUE(processEventsUntil([&] { return log.reads == 1; }));
    EXPECT_EQ(shown(window, "logBox"), "Loading log\u2026");

    UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
    find<QPushButton>(window, "refreshButton")->click();
    find<QPushButton>(window, "clearlogButton")->click();
    // The refresh during a load re-reads the stored switch, yet the read count stays 1 and the box
    // shows the held read's text, clear included.
    EXPECT_TRUE(find<QCheckBox>(window, "debugSwitch")->isChecked());
    log.release();
    ASSERT_TRUE(processEventsUntil([&] { return !window.isLoading(); }));
    EXPECT_EQ(log.reads, 1);
    EXPECT_EQ(shown(window, "logBox"), "---\nline one\nline two");
}

TEST_F(DebugLogWindowTest, SwitchingDebugOnLogsItAndTheReloadShowsIt) {
    UserDefaults::standard().setBool("Tarnwick.debugLogging", false);
    ui::DebugLogWindow window;
    window.show();
    ASSERT_TRUE(processEventsUntil([&] { return !window.isLoading(); }));
    // Turning debug on stores the setting and writes a log line, which the periodic reload then
    // shows.
    QTest::mouseClick(find<QCheckBox>(window, "debugSwitch"), Qt::LeftButton);
    EXPECT_TRUE(UserDefaults::standard().boolForKey("Tarnwick.debugLogging"));
    // The timer reloads within three seconds.
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return shown(window, "logBox")
                .contains("[App] Debug ON \u2013 app and sync steps are now logged");
        },
        5000));

    QTest::mouseClick(find<QCheckBox>(window, "resetOnStartSwitch"), Qt::LeftButton);
    EXPECT_TRUE(UserDefaults::standard().boolForKey("Tarnwick.resetLogOnStart"));

    // After a clear the reload starts at the separator, without the earlier line.
    find<QPushButton>(window, "clearlogButton")->click();
    ASSERT_TRUE(processEventsUntil([&] { return !window.isLoading(); }));
    EXPECT_FALSE(shown(window, "logBox").contains("Debug ON"));
    EXPECT_TRUE(shown(window, "logBox").startsWith("---"));

    // Hiding the window stops the periodic reload, and showing it starts the reload again.
    window.hide();
    EXPECT_FALSE(window.isReloading()) << "a hidden window reads no log";
    window.show();
    EXPECT_TRUE(window.isReloading());
}

TEST(AppVersionLine, AddsTheBuildOnlyWhenItDiffers) {
    // The build is appended in parentheses only when it differs from the version, and a missing
    // value prints as a dash.
    const std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>> cases =
        {
            {"1.2", "45", "Version 1.2 (45)"},
            {"1.2", "1.2", "Version 1.2"},
            {std::nullopt, std::nullopt, "Version \u2014"},
            {"1.2", std::nullopt, "Version 1.2 (\u2014)"},
            {std::nullopt, "45", "Version \u2014 (45)"},
        };
    for (const auto& [version, build, line] : cases)
        EXPECT_EQ(appVersionLine(version, build), line);
}

} // namespace
} // namespace tarnwick::test
