/*
 * Tests the uninstall window by driving its widgets through their object names: the fixture clicks
 * the remove button, answers the confirmation dialog with a named button and drains the Qt event
 * queue so that queued work runs. PendingCleanup stands in for the cleanup and keeps each request,
 * so a test decides when the request finishes and with what result. A second suite builds
 * ApplicationServices in an isolated home, connects the window to SettingsPreUninstallCleanup, and
 * checks that a confirmed removal deletes a log file from the data folder and shows the success
 * label.
 */
#include "UiTestSupport.h"
#include "ui/UninstallWindow.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// Stands in for the removal, which needs a whole application: holds each request until the test answers.
struct PendingCleanup final : PreUninstallCleanup {
    // One flag per request, in the order the requests came, so a test can compare the whole
    // history, for example {false, true} after a second confirmation.
    std::vector<bool> requests;
    // Only the latest completion is kept, and answer() uses it up.
    Completion completion;
    void runPreUninstallCleanup(bool removeUnsyncedFiles, Completion done) override {
        requests.push_back(removeUnsyncedFiles);
        completion = std::move(done);
    }
    // std::exchange empties the slot before the completion runs. If the completion leads straight
    // to a new request, that request's completion is stored and stays in place.
    void answer(PreUninstallCleanupResult result) { std::exchange(completion, nullptr)(result); }
};

class UninstallWindowTest : public ::testing::Test {
protected:
    // Searches every level below the window for a child with this object name. A missing child is
    // recorded as a test failure that includes the name.
    template <typename Widget> Widget* find(const char* name) {
        auto* widget = window.findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Presses the window's button and answers the confirmation with the named button.
    void removeAndAnswer(const char* answer) {
        // The click only starts the confirmation; confirmWith finds the dialog and answers it.
        find<QPushButton>("removeButton")->click();
        confirmWith(answer);
    }
    // The first drain lets the work queued by the click run before the dialog is looked up. The
    // second drain lets the effects of the answer run, such as the cleanup request and the label
    // and button updates, before the test checks them.
    void confirmWith(const char* answer) {
        drainEvents();
        auto* dialog = window.findChild<QMessageBox*>("confirmDialog");
        ASSERT_NE(dialog, nullptr);
        // Title and text are joined with "|" so one string can match both, as in "Remove all local
        // data?|This will unmount the drive…".
        lastDialogText = dialog->windowTitle() + "|" + dialog->text();
        dialog->findChild<QAbstractButton*>(answer)->click();
        drainEvents();
    }
    // isHidden reflects the widget's own show and hide state, which does not depend on whether the
    // window itself is on screen. isVisible would depend on that.
    bool visible(const char* name) { return !find<QWidget>(name)->isHidden(); }
    // A hidden label reads as an empty string, so checking for "" passes whether the window hid
    // the label or cleared it.
    QString message(const char* name) { return visible(name) ? find<QLabel>(name)->text() : QString(); }

    // Declared before the window because the window takes its address. Members are built in
    // declaration order and destroyed in reverse, so the cleanup outlives the window.
    PendingCleanup cleanup;
    ui::UninstallWindow window{&cleanup};
    QString lastDialogText;
};

TEST_F(UninstallWindowTest, ExplainsWhatTheRemovalDoes) {
    EXPECT_TRUE(find<QLabel>("explanation")->text().contains("disable the cloud store sync"));
    EXPECT_EQ(
        find<QLabel>("restoreNote")->text(),
        "After reinstalling, you can turn \"Sync accounts through the cloud store\" back on in Settings to "
        "restore your accounts from the cloud store.");
    EXPECT_EQ(find<QPushButton>("removeButton")->text(), "Remove local data and disable sync");
}

TEST_F(UninstallWindowTest, CancellingTheConfirmationRemovesNothing) {
    removeAndAnswer("cancelButton");
    EXPECT_TRUE(cleanup.requests.empty());
    EXPECT_TRUE(lastDialogText.startsWith("Remove all local data?|This will unmount the drive"));
}

TEST_F(UninstallWindowTest, ShowsProgressThenSuccessAndClearsMessagesOnTheNextAttempt) {
    removeAndAnswer("confirmRemoveButton");
    // The first confirmation asks for the cleanup without removing unsynced files.
    ASSERT_EQ(cleanup.requests, std::vector<bool>{false});
    EXPECT_FALSE(find<QPushButton>("removeButton")->isEnabled());
    EXPECT_TRUE(visible("progress"));
    // An empty result counts as success: the success label appears, the progress bar goes and the
    // button is enabled again.
    cleanup.answer({});
    EXPECT_EQ(message("successMessage"),
              "Done. Local data removed and sync disabled. You can quit and remove the app.");
    EXPECT_FALSE(visible("progress"));
    EXPECT_TRUE(find<QPushButton>("removeButton")->isEnabled());

    // Starting again hides the earlier success message at once, before any answer arrives.
    removeAndAnswer("confirmRemoveButton");
    EXPECT_EQ(message("successMessage"), "");
    // A message with false as the second field ends the attempt as an error without asking again.
    cleanup.answer({"Application Support not found", false});
    EXPECT_EQ(message("errorMessage"), "Application Support not found");
    EXPECT_EQ(message("successMessage"), "");
    EXPECT_TRUE(find<QPushButton>("removeButton")->isEnabled()) << "another attempt stays possible";
}

TEST_F(UninstallWindowTest, FilesNotOnTheServerAreRemovedOnlyAfterASecondYes) {
    removeAndAnswer("confirmRemoveButton");
    // True as the second field makes the window show a second confirmation that quotes the
    // message.
    cleanup.answer({"2 files on the drive have not reached the server.", true});
    confirmWith("confirmRemoveButton");
    EXPECT_TRUE(lastDialogText.contains("2 files on the drive have not reached the server."));
    // Only after the second yes does a request come with removeUnsyncedFiles set.
    EXPECT_EQ(cleanup.requests, (std::vector<bool>{false, true}));
    cleanup.answer({});
    EXPECT_FALSE(message("successMessage").isEmpty());
}

} // namespace
} // namespace tarnwick::test

#include "app/ApplicationServices.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

namespace tarnwick::test {
namespace {

class UninstallWithServicesTest : public IsolatedHomeTest {};

TEST_F(UninstallWithServicesTest, TheRealRemovalDeletesTheDataFolderAndSaysSo) {
    // Written to the defaults before the services are created, in the isolated home the fixture
    // provides.
    UserDefaults::standard().setString("Tarnwick.driveMode", "folder");
    ApplicationServices services;
    writeFile(dataFolder() / "fp_debug.log", "old log\n");
    SettingsPreUninstallCleanup cleanup(services.settings());
    ui::UninstallWindow window(&cleanup);
    window.findChild<QPushButton*>("removeButton")->click();
    drainEvents();
    auto* dialog = window.findChild<QMessageBox*>("confirmDialog");
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QAbstractButton*>("confirmRemoveButton")->click();
    // The real cleanup finishes through the event loop, so the test runs events for up to 20 s
    // until the window leaves its in-progress state.
    ASSERT_TRUE(processEventsUntil([&] { return !window.inProgress(); }, 20000));
    auto* success = window.findChild<QLabel*>("successMessage");
    // If the success label stays hidden, the failure output shows the error label's text.
    EXPECT_FALSE(success->isHidden()) << window.findChild<QLabel*>("errorMessage")->text().toStdString();
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "fp_debug.log"));
}

} // namespace
} // namespace tarnwick::test
