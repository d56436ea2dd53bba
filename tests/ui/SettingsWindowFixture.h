/*
 * A fixture for Settings window tests, built on real services inside an isolated home. SetUp
 * chooses the folder drive, mounted under the test home, before it creates the services. open()
 * then builds the window over those services. The helpers find widgets by object name, act as a
 * user would and drain events after each action, so every check sees the window's reaction.
 * TearDown deletes the window first, then waits for the drive to unmount, and only then drops the
 * services. That way nothing outlives the objects it uses.
 */
#pragma once

#include "UiTestSupport.h"
#include "app/ApplicationServices.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/settings/SettingsWindow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <memory>

namespace tarnwick::test {

// A Settings window over real application services in an isolated home with a folder drive. The
// application's "Sync now" is the test's: it records the request and answers with `syncAnswer`.
class SettingsWindowTest : public IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        // Both defaults are written before the services exist, so the services start with the
        // folder drive under the test home.
        UserDefaults::standard().setString("Tarnwick.driveMode", "folder");
        UserDefaults::standard().setString("Tarnwick.mountPoint", (home() / "Tarnwick").string());
        services = std::make_unique<ApplicationServices>();
    }

    void TearDown() override {
        // QPointer is null if a test already deleted the window, and deleting null does nothing.
        delete window.data();
        bool unmounted = false;
        services->volume().unmount([&] { unmounted = true; });
        // The wait for the unmount callback lasts up to 20 s. Its result is not checked, and
        // teardown goes on either way.
        processEventsUntil([&] { return unmounted; }, 20000);
        services.reset();
        IsolatedHomeTest::TearDown();
    }

    void open() {
        // Each "Sync now" adds one to syncRequests and answers with whatever syncAnswer holds at
        // that moment. Tests change syncAnswer between clicks to pick the outcome. Leaving it
        // nullopt gives the "Finished." path.
        window = new ui::SettingsWindow({*services, [this](SyncRunControl::Completion done) {
                                             ++syncRequests;
                                             done(syncAnswer);
                                         }});
        window->show();
        drainEvents();
    }

    // A missing widget records a non-fatal failure that names it, and the method returns nullptr.
    template <typename Widget = QWidget> Widget* find(const char* name) {
        auto* widget = window->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Visibility is checked relative to the window, so hidden parent rows count as hidden.
    bool shown(const char* name) { return find(name)->isVisibleTo(window); }
    bool enabled(const char* name) { return find(name)->isEnabled(); }
    // A hidden label reads as empty, so text left in a hidden row never matches an expected line.
    QString text(const char* name) { return shown(name) ? find<QLabel>(name)->text() : QString(); }
    void click(const char* name) {
        find<QAbstractButton>(name)->click();
        drainEvents();
    }
    // Types into a field as the user would (replacing what it held).
    void type(const char* name, const QString& value) {
        auto* field = find<QLineEdit>(name);
        // Selecting all and pressing Backspace clears the field. The value is then typed key by
        // key, so the field's edit signals fire as they would for a user.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, value);
        drainEvents();
    }
    void choose(const char* picker, const QString& option) {
        auto* combo = find<QComboBox>(picker);
        const int index = combo->findText(option);
        ASSERT_GE(index, 0) << option.toStdString();
        combo->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt sends only for user choices. The
        // signal is therefore emitted by hand, so the window's handlers run.
        emit combo->activated(index);
        drainEvents();
    }
    // The alert with this object name, once it shows; none after the time runs out.
    QMessageBox* alert(const char* name) {
        QMessageBox* found = nullptr;
        // The lookup is repeated while events run, up to processEventsUntil's default time limit.
        processEventsUntil([&] { return (found = window->findChild<QMessageBox*>(name)) != nullptr; });
        return found;
    }
    bool waitForText(const char* label, const QString& expected, int milliseconds = 20000) {
        // The default wait is 20 s. Save and test results arrive asynchronously.
        return processEventsUntil([&] { return text(label) == expected; }, milliseconds);
    }
    Account addStoredAccount(const std::string& name, AppGroupConfig config) {
        // The account gets a fresh id and is stored through the accounts service. It does not
        // become the current account.
        const Account account{Uuid::generate(), name, std::move(config)};
        services->accounts().addAccount(account);
        return account;
    }

    std::unique_ptr<ApplicationServices> services;
    QPointer<ui::SettingsWindow> window;
    int syncRequests = 0;
    std::optional<std::string> syncAnswer;
};

} // namespace tarnwick::test
