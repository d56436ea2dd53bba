#pragma once

#include "remote/SyncRemoteClient.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::SyncEngine {

// How long another computer's upload temporary must have stood unchanged before it counts as left
// behind: a live upload writes to it all the time, and one that stalls for a minute is ended by the
// transfer rate guard, so an hour leaves a wide margin for clocks and slow links.
inline constexpr std::int64_t kForeignUploadLeftoverAgeSeconds = 3600;

// Whether the upload temporary the listing showed can be removed while the run holds its account's
// lock: one stamped with this drive's `ownStamp` at once (no run of this drive is under way), any other
// (another drive's stamp or no stamp) only when its time is known and at least the age above before
// `now` (seconds since 1970). False for any name that is not an upload temporary.
bool isAbandonedUploadLeftover(const RemoteListingEntry& leftover, std::string_view ownStamp,
                               std::int64_t now) noexcept;

// Removes the abandoned ones among the listing's upload leftovers (paths relative to the listed root,
// which `remotePathPrefix` leads to). A failure is logged and otherwise ignored: the next run tries
// again. Never fails.
void removeUploadLeftovers(SyncRemoteClient& client, const std::vector<RemoteListingEntry>& leftovers,
                           const std::string& remotePathPrefix, std::string_view ownStamp,
                           std::int64_t now) noexcept;

} // namespace tarnwick::SyncEngine
