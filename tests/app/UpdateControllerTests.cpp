/*
 * Tests AppUpdateController against appcast feeds written into a fresh folder of the loopback
 * Apache WebDAV fixture, so each check is a real HTTP fetch with basic authentication carried in
 * the address. HeldTimersQueue is the controller's main queue: immediate work goes to the test's
 * EventLoop, while delayed work is recorded with its delay and kept until fireHeldTimers posts it.
 * The fixture counts the controller's menu-state-change callbacks, and its helpers wait on that
 * count, so check() returns only after one more refresh. The last case hands the controller to a
 * TarnwickApp, then launches and terminates the app to show that a timer firing after shutdown
 * starts no further check.
 */
#include "app/AppUpdateController.h"
#include "app/TarnwickApp.h"
#include "config/FPLog.h"
#include "platform/EventLoop.h"
#include "support/TestSupport.h"
#include "webdav/WebDAVTestServer.h"

#include <algorithm>

using namespace tarnwick;
using Kind = AppUpdateController::MenuState::Kind;

namespace {

// Builds a one-item RSS appcast that carries the version both in its version element and in the
// enclosure URL, so "1.5.0" yields a download ending in Tarnwick-1.5.0.tar.gz, which the tests
// then expect back.
std::string feedOffering(const std::string& version) {
    return "<?xml version=\"1.0\"?><rss "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><item><sparkle:shortVersionString>" +
           version + "</sparkle:shortVersionString><enclosure url=\"https://downloads.example/Tarnwick-" +
           version + ".tar.gz\"/></item></channel></rss>";
}

// The main queue, except that delayed work (the daily timer) waits until the test fires it: a day is
// not something a test can wait for.
class HeldTimersQueue final : public MainQueue {
public:
    explicit HeldTimersQueue(EventLoop& loop) : loop_(loop) {}
    void post(Task task) override { loop_.post(std::move(task)); }
    // Records the delay so a test can assert the 24-hour schedule, and keeps the task without
    // arming any timer, so nothing runs until fireHeldTimers.
    void postAfter(std::chrono::milliseconds delay, Task task) override {
        delays.push_back(delay);
        held_.push_back(std::move(task));
    }
    bool isMainThread() const noexcept override { return loop_.isMainThread(); }
    // Moves the held tasks out first, so a task that schedules the next day's check adds it to an
    // empty held_ list rather than to the batch being posted.
    void fireHeldTimers() {
        auto due = std::move(held_);
        // A moved-from vector is valid but unspecified, so clear() makes held_ reliably empty.
        held_.clear();
        for (auto& task : due)
            loop_.post(std::move(task));
    }
    // Every delay ever passed to postAfter, in order. Firing does not remove entries, so the size
    // counts schedulings rather than pending timers.
    std::vector<std::chrono::milliseconds> delays;

private:
    EventLoop& loop_;
    std::vector<Task> held_;
};

// The update checker against the loopback Apache, which serves the feeds the test puts in its folder.
class UpdateControllerTest : public test::IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        // The tests read the "[Update]" lines back through FPLog, and this turns debug logging on
        // first.
        UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
        const auto server = test::apacheWebDAV();
        // A fatal assertion in SetUp stops the test before its body runs.
        ASSERT_TRUE(server) << "the apache-webdav fixture is not running";
        // A unique folder keeps feeds from separate runs apart, and TearDown deletes it.
        const auto folder = test::uniqueFolderName("updates");
        feedFolder = server->root / folder;
        // Basic authentication guards the server's whole tree; the address carries it.
        baseAddress = "http://" + server->user + ":" + server->password + "@127.0.0.1/" + folder + "/";
    }
    // Clears the global main queue and destroys the controller while queue and loop still exist.
    // Errors from remove_all are ignored, so a folder that was never created does not fail the
    // test.
    void TearDown() override {
        MainQueue::install(nullptr);
        controller.reset();
        std::error_code ignored;
        std::filesystem::remove_all(feedFolder, ignored);
        IsolatedHomeTest::TearDown();
    }

    // emplace destroys any earlier controller, which lets one test build several in turn. The
    // opener only records the address in `opened`, and every state change bumps menuRefreshes.
    AppUpdateController& makeController(const std::string& builtInFeed,
                                        const std::string& installed = "1.4.10") {
        controller.emplace(AppUpdateController::Environment{
            queue, UserDefaults::standard(),
            [this](const std::string& address) { opened.push_back(address); }, installed, builtInFeed});
        controller->setOnMenuStateDidChange([this] { ++menuRefreshes; });
        return *controller;
    }
    // Runs the main queue until the menu has been refreshed `count` times in all.
    void waitForMenuRefreshes(int count) {
        ASSERT_TRUE(loop.runUntil([&] { return menuRefreshes >= count; }, std::chrono::seconds(40)));
    }
    // Takes a snapshot of the count before checkNow, so only a refresh caused by this check can
    // end the wait.
    void check() {
        const int before = menuRefreshes;
        controller->checkNow();
        waitForMenuRefreshes(before + 1);
    }
    // Substring search over the whole log, so a prefix such as "fetch failed: " matches whatever
    // cause follows it.
    bool logged(const std::string& line) const { return FPLog::read().find(line) != std::string::npos; }

    EventLoop loop;
    HeldTimersQueue queue{loop};
    std::optional<AppUpdateController> controller;
    std::filesystem::path feedFolder;
    std::string baseAddress;
    std::vector<std::string> opened;
    int menuRefreshes = 0;
};

} // namespace

TEST_F(UpdateControllerTest, OffersANewerVersionAndOpensItsDownloadAddress) {
    test::writeFile(feedFolder / "appcast.xml", feedOffering("1.5.0"));
    auto& updates = makeController(baseAddress + "appcast.xml");
    EXPECT_EQ(updates.menuTitle(), "v1.4.10 is up to date."); // checking
    check();
    EXPECT_EQ(updates.menuState(), (AppUpdateController::MenuState{Kind::updateAvailable, "1.5.0"}));
    EXPECT_EQ(updates.menuTitle(), "Update to v1.5.0 now.");
    EXPECT_EQ(updates.pendingDownloadURL(), "https://downloads.example/Tarnwick-1.5.0.tar.gz");
    EXPECT_TRUE(logged("[Update] available v1.5.0 at https://downloads.example/Tarnwick-1.5.0.tar.gz"));

    // Hands the pending download URL to the environment's opener, which records it in `opened`.
    updates.installPendingUpdate();
    EXPECT_EQ(opened, std::vector<std::string>{"https://downloads.example/Tarnwick-1.5.0.tar.gz"});
    EXPECT_TRUE(logged("[Update] opening download URL: https://downloads.example/Tarnwick-1.5.0.tar.gz"));
}

TEST_F(UpdateControllerTest, AnOlderFeedVersionIsUpToDate) {
    // Versions compare by numeric component: 1.4.2 is older than 1.4.10 because 2 < 10, even
    // though the string "1.4.2" sorts after "1.4.10".
    test::writeFile(feedFolder / "appcast.xml", feedOffering("1.4.2"));
    auto& updates = makeController(baseAddress + "appcast.xml");
    check();
    EXPECT_EQ(updates.menuState(), (AppUpdateController::MenuState{Kind::upToDate, "1.4.10"}));
    EXPECT_EQ(updates.menuTitle(), "v1.4.10 is up to date.");
    EXPECT_FALSE(updates.pendingDownloadURL());
    EXPECT_TRUE(logged("[Update] up to date v1.4.10 (feed v1.4.2)"));
    // With no pending URL, installing opens nothing and only logs that it was skipped.
    updates.installPendingUpdate();
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(logged("[Update] install skipped — no download URL"));
}

TEST_F(UpdateControllerTest, FailuresMakeTheServerUnavailableWithTheirCause) {
    test::writeFile(feedFolder / "empty.xml", "");
    test::writeFile(feedFolder / "broken.xml", "<rss><channel><item>");
    struct Case {
        std::string address;
        std::string logLine;
    };
    // Each failure has a different cause. A 404 comes with an HTML body, an empty 200 body has no
    // feed, a truncated document fails to parse, and the fetch to port 1 fails outright, with the
    // error text appended to the log line.
    const Case cases[] = {
        {baseAddress + "missing.xml", "[Update] appcast HTTP 404"}, // Apache answers with an HTML body
        {baseAddress + "empty.xml", "[Update] appcast HTTP 200"},
        {baseAddress + "broken.xml", "[Update] appcast parse failed"},
        {"http://127.0.0.1:1/appcast.xml", "[Update] appcast fetch failed: "},
    };
    for (const auto& each : cases) {
        // Clears the log so logged() sees only this case's lines.
        FPLog::clear();
        // Start from an offered update, so each failure is seen to withdraw it.
        test::writeFile(feedFolder / "good.xml", feedOffering("2.0"));
        auto& updates = makeController(baseAddress + "good.xml");
        check();
        ASSERT_TRUE(updates.pendingDownloadURL());
        // The defaults key overrides the built-in feed. The padding with spaces and a newline
        // checks that the address is trimmed before it is used.
        UserDefaults::standard().setString(AppUpdateController::kFeedURLKey, "  " + each.address + "\n");
        check();
        EXPECT_EQ(updates.menuState().kind, Kind::serverUnavailable) << each.address;
        EXPECT_EQ(updates.menuTitle(), "Update server not available.");
        EXPECT_FALSE(updates.pendingDownloadURL());
        EXPECT_TRUE(logged(each.logLine)) << each.logLine << "\n" << FPLog::read();
        // Removing the key lets the next case start again from the built-in good.xml.
        UserDefaults::standard().removeKey(AppUpdateController::kFeedURLKey);
    }
}

TEST_F(UpdateControllerTest, WithoutAFeedAddressNothingIsRequestedAndNoTimerRuns) {
    // An empty value, a value of only whitespace and a file: address all leave the controller
    // without a feed, since the built-in feed is empty as well.
    for (const std::string setting : {"", "   \n", "file:///etc/appcast.xml"}) {
        UserDefaults::standard().setString(AppUpdateController::kFeedURLKey, setting);
        auto& updates = makeController("");
        // Even with no feed, start() refreshes the menu once to show the unavailable state.
        updates.start();
        waitForMenuRefreshes(menuRefreshes + 1);
        EXPECT_EQ(updates.menuTitle(), "Update server not available.") << setting;
        EXPECT_TRUE(logged("[Update] SUFeedURL not set"));
    }
    // No case scheduled a daily check.
    EXPECT_TRUE(queue.delays.empty());
}

TEST_F(UpdateControllerTest, StartChecksAtOnceAndThenEveryDay) {
    test::writeFile(feedFolder / "appcast.xml", feedOffering("1.4.2"));
    auto& updates = makeController(baseAddress + "appcast.xml");
    updates.start();
    waitForMenuRefreshes(2); // checking, then the answer
    EXPECT_EQ(updates.menuState().kind, Kind::upToDate);
    // start() checks at once and schedules exactly one follow-up 24 hours later.
    ASSERT_EQ(queue.delays, std::vector<std::chrono::milliseconds>{std::chrono::hours(24)});

    test::writeFile(feedFolder / "appcast.xml", feedOffering("1.6"));
    // Posts the held daily task. Its check sees the rewritten feed and schedules the next day, so
    // delays grows to two.
    queue.fireHeldTimers();
    waitForMenuRefreshes(3);
    EXPECT_EQ(updates.menuState(), (AppUpdateController::MenuState{Kind::updateAvailable, "1.6"}));
    EXPECT_EQ(queue.delays.size(), 2u) << "the next day's check is scheduled";
}

namespace {

// A front end that only counts status-menu rebuilds. Every other hook does nothing.
struct MenuCountingFrontEnd final : ApplicationFrontEnd {
    int menuRefreshes = 0;
    void setupStatusItem() override {}
    void refreshStatusItemIcon() override {}
    void refreshStatusMenu() override { ++menuRefreshes; }
    void openWindow(const std::string&) override {}
    void bringWindowToFront(const std::string&) override {}
};

} // namespace

TEST_F(UpdateControllerTest, TheApplicationStartsTheChecksAtLaunchAndEndsThemAtShutdown) {
    UserDefaults::standard().setString("Tarnwick.driveMode", "folder");
    test::writeFile(feedFolder / "appcast.xml", feedOffering("1.5.0"));
    // Installing the held queue globally means the app's delayed work is held as well, and can be
    // fired after shutdown.
    MainQueue::install(&queue);
    auto& updates = makeController(baseAddress + "appcast.xml");
    MenuCountingFrontEnd frontEnd;
    {
        TarnwickApp::Options options;
        // Passing the controller as the app's update checker makes launching start the checks and
        // terminating end them.
        options.addons.updateChecker = &updates;
        TarnwickApp app(frontEnd, std::move(options));
        app.applicationDidFinishLaunching();
        ASSERT_TRUE(loop.runUntil([&] { return updates.offersUpdate(); }, std::chrono::seconds(40)))
            << FPLog::read();
        const int refreshesWhenOffered = frontEnd.menuRefreshes;
        // Waits for a front-end rebuild after the update was offered, showing that the
        // controller's state change reaches the status menu.
        ASSERT_TRUE(loop.runUntil([&] { return frontEnd.menuRefreshes > refreshesWhenOffered; },
                                  std::chrono::seconds(5)))
            << "the menu is rebuilt after the state changed";
        EXPECT_EQ(updates.menuTitle(), "Update to v1.5.0 now.");
        EXPECT_NE(std::find(queue.delays.begin(), queue.delays.end(), std::chrono::hours(24)),
                  queue.delays.end())
            << "the daily check is scheduled";

        bool unmounted = false;
        // Termination reports completion through the callback, and the test waits for it before
        // the app is destroyed.
        app.applicationWillTerminate([&] { unmounted = true; });
        ASSERT_TRUE(loop.runUntil([&] { return unmounted; }, std::chrono::seconds(20)));
    }
    // The day passes after shutdown: no further check, so the newer feed is never seen.
    test::writeFile(feedFolder / "appcast.xml", feedOffering("1.6.0"));
    queue.fireHeldTimers();
    // The predicate is never true, so this simply runs the loop for two seconds to give any fired
    // check time to finish.
    loop.runUntil([] { return false; }, std::chrono::seconds(2));
    EXPECT_EQ(updates.menuState(), (AppUpdateController::MenuState{Kind::updateAvailable, "1.5.0"}));
    EXPECT_FALSE(logged("[Update] available v1.6.0"));
}
