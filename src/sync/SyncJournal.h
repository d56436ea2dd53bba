#pragma once

#include "platform/Uuid.h"
#include "sync/JournalEntry.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick {
struct AppGroupConfig;
}

namespace tarnwick::SyncEngine {

// "sync_journal_<accountId>.json" in the data folder; none when the data folder is unknown.
std::optional<std::filesystem::path> journalFileURL(const Uuid& accountId) noexcept;

// What a journal is the history of: one connection to one remote root, and one drive.
struct JournalBinding {
    std::string host;     // as configured; kept beside the identity for readers that know only it
    std::string rootPath; // normalised
    // The connection identity without the password (connectionIdentityWithoutPassword).
    std::string connection;
    // The identity in the drive's marker; none when the drive has no marker.
    std::optional<std::string> driveIdentity;
};

// The connection fingerprint of the account's record with the password left out, so that the journal
// can keep it: a new protocol, address, port, user name or root is another tree. The FTPS certificate
// check and TLS mode are recorded too but reach the same tree, so a journal survives their change.
std::string connectionIdentityWithoutPassword(const AppGroupConfig& config);

// Which journal a run loaded, so that its save can tell whether the journal was cleared meanwhile.
struct JournalLoadStamp {
    std::uint64_t clearCount = 0;
    // The loaded file as stat saw it; none when no file was there.
    std::optional<std::pair<std::uint64_t, std::int64_t>> inodeAndChangeTime;
};

struct LoadedJournal {
    Journal entries;
    JournalLoadStamp stamp;
};

// The account's last agreed state. Empty when the data folder is unknown or the file is missing,
// unreadable or invalid (an invalid file stays until the next save); empty, with a log line, when the
// drive has no marker (the file stays). A journal made for another host, root or connection identity
// (exact, case-sensitive comparison of protocol, host, port, user and root), or for another drive, is
// deleted and yields an empty table. A
// journal written before identities were recorded is taken for the drive that has a marker.
LoadedJournal loadJournal(const Uuid& accountId, const JournalBinding& binding) noexcept;

// Replaces the account's journal file atomically (mode 0600), unless the journal was cleared since
// `loaded` was taken or the drive has no marker (each logged). Failures are ignored: the next run then
// plans as on a first run, which copies but deletes nothing. True when the file was written.
bool saveJournal(const Journal& entries, const Uuid& accountId, const JournalBinding& binding,
                 const JournalLoadStamp& loaded) noexcept;

// Deletes the account's journal and its "action_queue_<accountId>.json" file, then logs
// "[Sync] cleared journal for account <accountId>"; does nothing at all when the data folder is unknown.
// A run of this or another process that loaded the journal before does not save it afterwards.
void clearCacheForAccount(const Uuid& accountId) noexcept;

} // namespace tarnwick::SyncEngine
