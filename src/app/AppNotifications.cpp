/*
 * Provides one process-wide notifier per notification type, each a function-local static created
 * on its first call, and maps window identifiers to their titles.
 */
#include "app/AppNotifications.h"

#include <map>

namespace tarnwick {

ChangeNotifier<OpenWindow>& AppNotifications::openWindow() {
    static ChangeNotifier<OpenWindow> notifier;
    return notifier;
}

ChangeNotifier<BringWindowToFront>& AppNotifications::bringWindowToFront() {
    static ChangeNotifier<BringWindowToFront> notifier;
    return notifier;
}

ChangeNotifier<SyncIntervalDidChange>& AppNotifications::syncIntervalDidChange() {
    static ChangeNotifier<SyncIntervalDidChange> notifier;
    return notifier;
}

std::string windowTitle(const std::string& windowId) {
    static const std::map<std::string, std::string> titles = {
        {kHelpWindowId, "Help"},
        {kSettingsWindowId, "Settings"},
        {kDebugWindowId, "Debug"},
        {kUninstallWindowId, "Uninstall"},
    };
    const auto found = titles.find(windowId);
    // An identifier without a title, such as "about", is returned unchanged rather than rejected.
    return found == titles.end() ? windowId : found->second;
}

} // namespace tarnwick
