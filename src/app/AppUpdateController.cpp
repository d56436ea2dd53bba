/*
 * Runs the update check as a chain of main-queue tasks. start() or the daily tick calls
 * checkNow(), which posts fetchAndCompare(). That call starts a worker thread whose result is
 * posted back to apply(), which sets the menu state and pending download address and posts the
 * menu callback. Every posted task holds a weak reference to lifetime_ and does nothing once the
 * destructor has reset it. The daily timer lives by reposting itself and ends when
 * timerGeneration_ moves on. fetchInFlight_ allows one fetch at a time and is cleared only in
 * apply().
 */
#include "app/AppUpdateController.h"

#include "app/FeedFetcher.h"
#include "app/UpdateVersion.h"
#include "config/FPLog.h"
#include "platform/Error.h"
#include "platform/TextTrim.h"

namespace tarnwick {
// What a fetch found, carried from the worker thread to the main thread.
struct AppUpdateController::FetchOutcome {
    std::optional<std::string> failure; // no HTTP answer
    long status = -1;                   // HTTP status, -1 when there was none
    bool emptyBody = false;
    std::optional<AppcastEntry> entry; // none when the feed could not be read
};

AppUpdateController::AppUpdateController(Environment environment) : environment_(std::move(environment)) {}

AppUpdateController::~AppUpdateController() {
    // Resetting the lifetime first turns any task still queued, including the worker's posted
    // result, into a no-op. The join then waits for the worker, so it never outlives the members
    // it reaches through this.
    lifetime_.reset();
    if (fetcher_.joinable())
        fetcher_.join();
}

std::optional<std::string> AppUpdateController::feedURL() const {
    const auto configured = environment_.defaults.valueForKey(kFeedURLKey);
    // A configured value that is not a string falls back to the built-in address, as a missing one
    // does. A configured string of blanks does not fall back and yields none.
    const auto text = configured && configured->is_string() ? trimmed(configured->get<std::string>())
                                                            : trimmed(environment_.builtInFeedURL);
    return text.empty() ? std::nullopt : webAddress(text);
}

void AppUpdateController::start() {
    if (!feedURL()) {
        menuState_ = {MenuState::Kind::serverUnavailable, {}};
        FPLog::write("[Update] SUFeedURL not set");
        refreshMenu();
        return;
    }
    menuState_ = {MenuState::Kind::checking, {}};
    refreshMenu();
    checkNow();
    // Incrementing before scheduling makes this the only live timer, so a second start() retires
    // the earlier tick.
    scheduleDailyCheck(++timerGeneration_);
}

void AppUpdateController::stop() {
    ++timerGeneration_; // the pending daily tick finds itself replaced and ends
}

void AppUpdateController::scheduleDailyCheck(std::uint64_t generation) {
    environment_.mainQueue.postAfter(kCheckInterval, [this, generation, alive = std::weak_ptr(lifetime_)] {
        if (!alive.lock() || generation != timerGeneration_)
            return; // the controller is gone or a later start() replaced this timer
        checkNow();
        // Reposting with the same generation keeps the chain going; a stop() in between ends it at
        // the next tick.
        scheduleDailyCheck(generation);
    });
}

void AppUpdateController::checkNow() {
    const auto address = feedURL();
    if (!address) {
        becomeUnavailable();
        return;
    }
    // The fetch runs in a later main-queue task, not inside this call, so checkNow() returns at
    // once.
    environment_.mainQueue.post([this, address = *address, alive = std::weak_ptr(lifetime_)] {
        if (alive.lock())
            fetchAndCompare(address);
    });
}

void AppUpdateController::fetchAndCompare(const std::string& feedURL) {
    // A request made while a fetch runs is dropped, not queued; the running fetch's result stands
    // for both.
    if (fetchInFlight_)
        return;
    fetchInFlight_ = true;
    // fetchInFlight_ is false only after apply() ran, so the previous worker has already posted
    // its result and this join waits at most for it to return.
    if (fetcher_.joinable())
        fetcher_.join();
    fetcher_ = std::thread([this, feedURL, alive = std::weak_ptr(lifetime_)] {
        FetchOutcome outcome;
        try {
            const auto response = fetchFeed(feedURL);
            // A status of 0 counts as no answer, so it is logged and handled like -1.
            outcome.status = response.status == 0 ? -1 : response.status;
            outcome.emptyBody = response.body.empty();
            // The body is parsed even for a failed status; apply() checks the status first, so
            // such an entry is ignored.
            outcome.entry = parseAppcast(response.body, feedURL);
        } catch (const Error& failure) {
            outcome.failure = failure.message();
        } catch (const std::exception& failure) {
            outcome.failure = failure.what();
        }
        // The outcome is moved into the task, so the main thread reads its own copy rather than
        // one shared with the worker.
        environment_.mainQueue.post([this, outcome = std::move(outcome), alive] {
            if (alive.lock())
                apply(outcome);
        });
    });
}

void AppUpdateController::apply(const FetchOutcome& outcome) {
    fetchInFlight_ = false;
    if (outcome.failure) {
        FPLog::write("[Update] appcast fetch failed: " + *outcome.failure);
        becomeUnavailable();
    } else if (outcome.status < 200 || outcome.status > 299 || outcome.emptyBody) {
        FPLog::write("[Update] appcast HTTP " + std::to_string(outcome.status));
        becomeUnavailable();
    } else if (!outcome.entry) {
        FPLog::write("[Update] appcast parse failed");
        becomeUnavailable();
    } else if (isVersion(outcome.entry->shortVersion, installedMarketingVersion())) {
        FPLog::write("[Update] available v" + outcome.entry->shortVersion + " at " +
                     outcome.entry->downloadURL);
        menuState_ = {MenuState::Kind::updateAvailable, outcome.entry->shortVersion};
        pendingDownloadURL_ = outcome.entry->downloadURL;
        refreshMenu();
    } else {
        FPLog::write("[Update] up to date v" + installedMarketingVersion() + " (feed v" +
                     outcome.entry->shortVersion + ")");
        menuState_ = {MenuState::Kind::upToDate, installedMarketingVersion()};
        // Clearing the address makes installPendingUpdate() a logged no-op until a later check
        // offers one.
        pendingDownloadURL_.reset();
        refreshMenu();
    }
}

void AppUpdateController::becomeUnavailable() {
    menuState_ = {MenuState::Kind::serverUnavailable, {}};
    pendingDownloadURL_.reset();
    refreshMenu();
}

std::string AppUpdateController::menuTitle() const {
    switch (menuState_.kind) {
    case MenuState::Kind::upToDate:
        return "v" + menuState_.version + " is up to date.";
    case MenuState::Kind::updateAvailable:
        return "Update to v" + menuState_.version + " now.";
    case MenuState::Kind::checking:
        // While a check runs, the title still shows the installed version as up to date rather
        // than a progress text.
        return "v" + installedMarketingVersion() + " is up to date.";
    case MenuState::Kind::serverUnavailable:
        return "Update server not available.";
    }
    // Reached only for a kind value outside the enumeration.
    return "Update server not available.";
}

void AppUpdateController::installPendingUpdate() {
    if (!pendingDownloadURL_) {
        FPLog::write("[Update] install skipped — no download URL");
        return;
    }
    // Only ever an http or https address: the feed reader offers nothing else.
    FPLog::write("[Update] opening download URL: " + *pendingDownloadURL_);
    // Without an openURL function the address is only logged.
    if (environment_.openURL)
        environment_.openURL(*pendingDownloadURL_);
}

void AppUpdateController::refreshMenu() {
    // Posted rather than called, so the callback never runs inside start() or apply() and is
    // skipped once the controller is gone.
    environment_.mainQueue.post([this, alive = std::weak_ptr(lifetime_)] {
        if (alive.lock() && onMenuStateDidChange_)
            onMenuStateDidChange_();
    });
}

} // namespace tarnwick
