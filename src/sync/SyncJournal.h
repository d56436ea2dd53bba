#pragma once

#include "platform/Uuid.h"
#include "sync/JournalEntry.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::SyncEngine {

// "sync_journal_<accountId>.json" in the data folder; none when the data folder is unknown.
std::optional<std::filesystem::path> journalFileURL(const Uuid& accountId) noexcept;

// The account's last agreed state. Empty when the data folder is unknown or the file is missing,
// unreadable or invalid (an invalid file stays until the next save). A journal made for another host
// or normalised root (exact, case-sensitive comparison) is deleted and yields an empty table.
Journal loadJournal(const Uuid& accountId, const std::string& host, const std::string& rootPath) noexcept;

// Replaces the account's journal file atomically (mode 0600). Failures are ignored: the next run then
// plans as on a first run, which copies but deletes nothing.
void saveJournal(const Journal& entries, const Uuid& accountId, const std::string& host,
                 const std::string& rootPath) noexcept;

// Deletes the account's journal and its "action_queue_<accountId>.json" file, then logs
// "[Sync] cleared journal for account <accountId>"; does nothing at all when the data folder is unknown.
void clearCacheForAccount(const Uuid& accountId) noexcept;

} // namespace tarnwick::SyncEngine
