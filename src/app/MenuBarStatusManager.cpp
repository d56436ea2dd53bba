/*
 * Keeps the tray's status record on the main thread and reports every write twice over. Each write
 * goes through assign(), which stores the value and then tells each observer the property's name.
 * The `set…` operations also skip values that did not change and then run the one process-wide
 * status-change callback. Other threads reach the shared instance only through post(), which
 * queues the update on the main queue. A real change of the status or of the run flag also empties
 * the cached icon images, so the tray draws them again for the new look.
 */
#include "app/MenuBarStatusManager.h"

#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

#include <algorithm>

namespace tarnwick {
namespace {

// Only setSyncPaused writes the switch under this key; assignSyncPaused leaves the stored value
// alone.
constexpr const char* kSyncPausedDefaultsKey = "Tarnwick.syncPaused";

// A function-local static, so the callback belongs to no instance and tests' own instances share
// it; while it is empty, notifyStatusChange does nothing.
std::function<void()>& statusChangeCallback() {
    static std::function<void()> callback;
    return callback;
}

// Singular for exactly one file: 1 gives "Listing remote… 1 file found", and 250 gives "Listing
// remote… 250 files found".
std::string listingLine(std::int64_t files) {
    return "Listing remote\u2026 " + std::to_string(files) + " file" + (files == 1 ? "" : "s") + " found";
}

} // namespace

MenuBarStatusManager& MenuBarStatusManager::shared() {
    static MenuBarStatusManager instance;
    return instance;
}

void MenuBarStatusManager::post(std::function<void(MenuBarStatusManager&)> update) {
    // The lambda owns the moved update and looks up shared() only when the main queue runs it.
    MainQueue::shared().post([update = std::move(update)] { update(shared()); });
}

void MenuBarStatusManager::setOnStatusChange(std::function<void()> callback) {
    statusChangeCallback() = std::move(callback);
}

void MenuBarStatusManager::notifyStatusChange() {
    if (const auto& callback = statusChangeCallback())
        callback();
}

MenuBarStatusManager::ObserverToken MenuBarStatusManager::addObserver(Observer observer) {
    // Tokens start at 1 and only grow, so a removed token is never handed out again and removing
    // it twice erases nothing.
    const ObserverToken token = nextObserverToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void MenuBarStatusManager::removeObserver(ObserverToken token) {
    observers_.erase(token);
}

void MenuBarStatusManager::changed(MenuBarStatusProperty name) const {
    // A copy, so an observer may remove itself while being told.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers)
        observer(name);
}

template <typename Value>
void MenuBarStatusManager::assign(Value& property, Value value, MenuBarStatusProperty name) {
    property = std::move(value);
    changed(name);
}

void MenuBarStatusManager::assignLastRemoteDiskSpace(std::optional<RemoteDiskSpace> value) {
    assign(lastRemoteDiskSpace_, std::move(value), MenuBarStatusProperty::lastRemoteDiskSpace);
}

void MenuBarStatusManager::assignNextSyncFireDate(std::optional<Date> value) {
    assign(nextSyncFireDate_, value, MenuBarStatusProperty::nextSyncFireDate);
}

void MenuBarStatusManager::assignLastSyncErrorMessage(std::optional<std::string> value) {
    assign(lastSyncErrorMessage_, std::move(value), MenuBarStatusProperty::lastSyncErrorMessage);
}

void MenuBarStatusManager::assignLastSyncFailures(std::vector<SyncFileFailure> value) {
    assign(lastSyncFailures_, std::move(value), MenuBarStatusProperty::lastSyncFailures);
}

void MenuBarStatusManager::assignLastSyncResultLine(std::string value) {
    assign(lastSyncResultLine_, std::move(value), MenuBarStatusProperty::lastSyncResultLine);
}

void MenuBarStatusManager::assignSyncPaused(bool value) {
    assign(syncPaused_, value, MenuBarStatusProperty::syncPaused);
}

// Returns before any write when the status is unchanged, so observers, the image cache and the
// callback hear only real changes.
void MenuBarStatusManager::setStatus(MenuBarStatus value) {
    if (status_ == value)
        return;
    assign(status_, value, MenuBarStatusProperty::status);
    cachedCloudImages_.clear();
    // The callback runs last, so a redraw sees both the new status and the emptied cache.
    notifyStatusChange();
}

void MenuBarStatusManager::setSyncPaused(bool value) {
    if (syncPaused_ == value)
        return;
    assign(syncPaused_, value, MenuBarStatusProperty::syncPaused);
    UserDefaults::standard().setBool(kSyncPausedDefaultsKey, value);
    notifyStatusChange();
}

void MenuBarStatusManager::setSyncRunActive(bool value) {
    if (isSyncRunActive_ == value)
        return;
    assign(isSyncRunActive_, value, MenuBarStatusProperty::isSyncRunActive);
    // Both progress values are reset on every flip of the run flag, start or end, and each reset
    // is reported to observers even when the value was already empty.
    assign(syncRunFileProgress_, std::optional<SyncRunFileProgress>(),
           MenuBarStatusProperty::syncRunFileProgress);
    assign(syncRunListingFilesFound_, std::optional<std::int64_t>(),
           MenuBarStatusProperty::syncRunListingFilesFound);
    cachedCloudImages_.clear();
    notifyStatusChange();
}

void MenuBarStatusManager::setSyncRunListingProgress(std::int64_t files) {
    // Comparing the optional with a plain count is true only when it holds that same count, so the
    // first count after none is always stored.
    if (syncRunListingFilesFound_ == files)
        return;
    assign(syncRunListingFilesFound_, std::optional<std::int64_t>(files),
           MenuBarStatusProperty::syncRunListingFilesFound);
    notifyStatusChange();
}

void MenuBarStatusManager::clearSyncRunListingProgress() {
    if (!syncRunListingFilesFound_)
        return;
    assign(syncRunListingFilesFound_, std::optional<std::int64_t>(),
           MenuBarStatusProperty::syncRunListingFilesFound);
    notifyStatusChange();
}

void MenuBarStatusManager::setSyncRunFileProgress(std::int64_t completed, std::int64_t total) {
    // Taken before the listing count is cleared. An unchanged file progress still counts as a
    // change while a listing line was showing: with 250 listed and progress already at 3/10, the
    // call stores it again and runs the callback, so the line switches to "3/10 files synced".
    const bool listingWasNone = !syncRunListingFilesFound_;
    assign(syncRunListingFilesFound_, std::optional<std::int64_t>(),
           MenuBarStatusProperty::syncRunListingFilesFound);
    // Completed is capped at total, so (12, 10) is stored as 10/10.
    const SyncRunFileProgress progress{std::min(completed, total), total};
    if (syncRunFileProgress_ == progress && listingWasNone)
        return;
    assign(syncRunFileProgress_, std::optional<SyncRunFileProgress>(progress),
           MenuBarStatusProperty::syncRunFileProgress);
    notifyStatusChange();
}

MenuBarCloudIconAppearance MenuBarStatusManager::cloudIconAppearance() const noexcept {
    // The run flag wins over the status: an active run shows `syncing` even when the status is
    // `error`.
    if (isSyncRunActive_)
        return MenuBarCloudIconAppearance::syncing;
    if (status_ == MenuBarStatus::warning || status_ == MenuBarStatus::error)
        return MenuBarCloudIconAppearance::error;
    return MenuBarCloudIconAppearance::neutral;
}

std::string MenuBarStatusManager::syncRunProgressDisplayLine() const {
    // Progress with a total of 0 falls through to the listing count or "Syncing…".
    if (syncRunFileProgress_ && syncRunFileProgress_->total >= 1)
        return std::to_string(syncRunFileProgress_->completed) + "/" +
               std::to_string(syncRunFileProgress_->total) + " files synced";
    if (!syncRunListingFilesFound_)
        return "Syncing\u2026";
    return listingLine(*syncRunListingFilesFound_);
}

std::string MenuBarStatusManager::syncRunStatusItemTooltip() const {
    if (!isSyncRunActive_)
        return "Tarnwick";
    return "Tarnwick \u2014 " + syncRunProgressDisplayLine();
}

const std::any* MenuBarStatusManager::cachedCloudImage(MenuBarCloudIconAppearance appearance) const {
    const auto found = cachedCloudImages_.find(appearance);
    // The pointer stays valid only until that entry is replaced or the cache is emptied.
    return found == cachedCloudImages_.end() ? nullptr : &found->second;
}

void MenuBarStatusManager::cacheCloudImage(MenuBarCloudIconAppearance appearance, std::any image) {
    cachedCloudImages_[appearance] = std::move(image);
}

} // namespace tarnwick
