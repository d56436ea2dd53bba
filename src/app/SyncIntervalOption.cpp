/*
 * Reads and writes the sync interval setting in the user defaults, mapping stored seconds back to
 * one of the three options and announcing changes.
 */
#include "app/SyncIntervalOption.h"

#include "app/AppNotifications.h"
#include "platform/UserDefaults.h"

namespace tarnwick {

SyncIntervalOption SyncIntervalOptions::current() {
    const auto stored = UserDefaults::standard().integerForKey(kSyncIntervalSecondsKey);
    for (const auto option :
         {SyncIntervalOption::oneMinute, SyncIntervalOption::fiveMinutes, SyncIntervalOption::fifteenMinutes})
        if (stored == static_cast<int>(option))
            return option;
    return SyncIntervalOption::oneMinute;
}

void SyncIntervalOptions::setCurrent(SyncIntervalOption option) {
    UserDefaults::standard().setInteger(kSyncIntervalSecondsKey, static_cast<int>(option));
    // Posted only after storing, so observers that call current() see the new value.
    AppNotifications::syncIntervalDidChange().notify({});
}

} // namespace tarnwick
