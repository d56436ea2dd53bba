#pragma once

#include "platform/ChangeNotifier.h"

#include <string>

namespace tarnwick {

// The application's notifications, all posted on the main thread with no object. Observers are called
// synchronously by the poster, as a notification center does.
inline constexpr const char* kOpenWindowNotification = "Tarnwick.OpenWindow";
inline constexpr const char* kBringWindowToFrontNotification = "Tarnwick.BringWindowToFront";
inline constexpr const char* kSyncIntervalDidChangeNotification = "Tarnwick.SyncIntervalDidChange";

// Window identifiers; windowTitle(forId) gives their titles.
inline constexpr const char* kSettingsWindowId = "settings";
inline constexpr const char* kHelpWindowId = "help";
inline constexpr const char* kDebugWindowId = "debug";
inline constexpr const char* kUninstallWindowId = "uninstall";

struct OpenWindow {
    std::string id;
};
struct BringWindowToFront {
    std::string id;
};
struct SyncIntervalDidChange {};

namespace AppNotifications {
ChangeNotifier<OpenWindow>& openWindow();
ChangeNotifier<BringWindowToFront>& bringWindowToFront();
ChangeNotifier<SyncIntervalDidChange>& syncIntervalDidChange();
} // namespace AppNotifications

// "help" → "Help", "settings" → "Settings", "debug" → "Debug", "uninstall" → "Uninstall"; any other
// identifier unchanged.
std::string windowTitle(const std::string& windowId);

} // namespace tarnwick
