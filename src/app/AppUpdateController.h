#pragma once

#include "app/AppcastReader.h"
#include "app/UpdateChecking.h"
#include "app/UpdateMenuItemSource.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tarnwick {

// Finds out whether a newer version is published: fetches the update feed at start and once a day,
// compares its first item with the installed version and keeps the state the update menu item shows.
// Choosing the item opens the download address in the browser; nothing is installed here. Belongs to
// the main thread; the feed is fetched on a worker thread.
class AppUpdateController final : public UpdateChecking, public UpdateMenuItemSource {
public:
    struct MenuState {
        enum class Kind { upToDate, updateAvailable, checking, serverUnavailable };
        Kind kind = Kind::checking;
        std::string version; // installed version (upToDate) or offered version (updateAvailable)

        bool operator==(const MenuState&) const = default;
    };

    inline static constexpr const char* kFeedURLKey = "SUFeedURL";
    inline static constexpr std::chrono::hours kCheckInterval{24};

    // What the controller reads from and hands to the application.
    struct Environment {
        MainQueue& mainQueue;
        UserDefaults& defaults;
        // Opens an http or https address in the user's browser.
        std::function<void(const std::string& address)> openURL;
        std::string installedVersion = TARNWICK_VERSION;
        // Used when the user-defaults key "SUFeedURL" holds no text.
        std::string builtInFeedURL = TARNWICK_FEED_URL;
    };

    explicit AppUpdateController(Environment environment);
    // Waits for a fetch in progress (at most its 30-second limit).
    ~AppUpdateController() override;
    AppUpdateController(const AppUpdateController&) = delete;
    AppUpdateController& operator=(const AppUpdateController&) = delete;

    // Called (through the main queue) after every state change, to rebuild the update menu item.
    void setOnMenuStateDidChange(std::function<void()> callback) override {
        onMenuStateDidChange_ = std::move(callback);
    }

    // Once at launch: the first check and the daily timer; without a feed address, no check and no timer.
    void start() override;
    // Cancels the daily timer (at shutdown).
    void stop() override;
    // One check; the state stays as it is until the answer arrives.
    void checkNow();
    // Fetches the feed and sets the state from it (asynchronous: the answer is applied on the main thread).
    // A request while a fetch is under way is folded into it.
    void fetchAndCompare(const std::string& feedURL);
    // Opens the offered download address; does nothing but log when none is offered.
    void installPendingUpdate() override;

    const MenuState& menuState() const noexcept { return menuState_; }
    const std::optional<std::string>& pendingDownloadURL() const noexcept { return pendingDownloadURL_; }
    std::string menuTitle() const override;
    bool offersUpdate() const override { return menuState_.kind == MenuState::Kind::updateAvailable; }
    // "SUFeedURL" from the user defaults, else the built-in address; trimmed; none when empty or not an
    // http or https address.
    std::optional<std::string> feedURL() const;
    const std::string& installedMarketingVersion() const noexcept { return environment_.installedVersion; }
    // Posts the menu callback to the main queue.
    void refreshMenu();

private:
    struct FetchOutcome;
    void apply(const FetchOutcome& outcome);
    void becomeUnavailable();
    void scheduleDailyCheck(std::uint64_t generation);

    Environment environment_;
    MenuState menuState_;
    std::optional<std::string> pendingDownloadURL_;
    std::function<void()> onMenuStateDidChange_;
    std::uint64_t timerGeneration_ = 0;
    std::thread fetcher_;
    bool fetchInFlight_ = false;
    // Work posted to the main queue runs only while this lives.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace tarnwick
