#include "sync/SyncJournal.h"

#include "config/AppGroupConfig.h"
#include "config/AppPaths.h"
#include "config/FPLog.h"
#include "platform/AtomicFile.h"
#include "sync/JournalCoding.h"

#include <map>
#include <mutex>
#include <sys/stat.h>

namespace tarnwick::SyncEngine {
namespace {

// The run's worker loads and saves while the settings code may clear the same file from the main
// thread; one lock keeps each of these whole.
std::mutex& journalFileLock() {
    static std::mutex lock;
    return lock;
}

// How often each account's journal was cleared in this process; guarded by journalFileLock().
std::map<Uuid, std::uint64_t>& clearCounts() {
    static std::map<Uuid, std::uint64_t> counts;
    return counts;
}

std::optional<std::filesystem::path> accountFile(const std::string& prefix, const Uuid& accountId) {
    const auto folder = AppPaths::applicationSupportBaseURL();
    if (!folder)
        return std::nullopt;
    return *folder / (prefix + accountId.text() + ".json");
}

void removeIgnoringFailure(const std::filesystem::path& file) noexcept {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// Every save replaces the file, so inode and change time tell whether it is still the one loaded.
std::optional<std::pair<std::uint64_t, std::int64_t>> fileStamp(const std::filesystem::path& file) noexcept {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return std::nullopt;
    return std::pair<std::uint64_t, std::int64_t>{
        status.st_ino,
        static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec};
}

// The identity without its last two fields, the FTPS certificate check and TLS mode: they change how
// the server is reached, not which tree it holds.
std::string_view treeIdentity(std::string_view connection) noexcept {
    const auto mode = connection.rfind('|');
    if (mode == std::string_view::npos || mode == 0)
        return connection;
    const auto verify = connection.rfind('|', mode - 1);
    return verify == std::string_view::npos ? connection : connection.substr(0, verify);
}

// Why a decoded journal is no history of this connection and drive; none when it is.
std::optional<std::string> mismatch(const JournalFile& journal, const JournalBinding& binding) {
    if (journal.host != binding.host || journal.rootPath != binding.rootPath)
        return "another host or root";
    if (journal.connection && treeIdentity(*journal.connection) != treeIdentity(binding.connection))
        return "another connection (protocol, port, user name or root)";
    if (journal.driveIdentity && journal.driveIdentity != binding.driveIdentity)
        return "another drive (" + *journal.driveIdentity + ", the drive is " +
               binding.driveIdentity.value_or("unmarked") + ")";
    return std::nullopt;
}

Journal checkedEntries(JournalFile journal, const JournalBinding& binding,
                       const std::filesystem::path& file) {
    if (const auto reason = mismatch(journal, binding)) {
        FPLog::write("[Sync] the journal was made for " + *reason +
                     " \u2192 deleted, planning without history");
        removeIgnoringFailure(file);
        return {};
    }
    if (!journal.driveIdentity)
        FPLog::write("[Sync] journal from an earlier version taken for drive " + *binding.driveIdentity);
    return std::move(journal.entries);
}

} // namespace

std::optional<std::filesystem::path> journalFileURL(const Uuid& accountId) noexcept {
    try {
        return accountFile("sync_journal_", accountId);
    } catch (...) {
        return std::nullopt;
    }
}

std::string connectionIdentityWithoutPassword(const AppGroupConfig& config) {
    auto withoutPassword = config;
    withoutPassword.password.clear();
    return withoutPassword.connectionIdentityFingerprint();
}

LoadedJournal loadJournal(const Uuid& accountId, const JournalBinding& binding) noexcept {
    LoadedJournal loaded;
    try {
        const auto file = journalFileURL(accountId);
        if (!file)
            return loaded;
        const std::lock_guard guard(journalFileLock());
        loaded.stamp.clearCount = clearCounts()[accountId];
        if (!binding.driveIdentity) {
            // A bare mount point or a drive of another program: its files are no history of ours.
            FPLog::write("[Sync] the drive has no identity marker \u2192 planning without history");
            return loaded;
        }
        const auto bytes = readWholeFile(*file);
        if (!bytes)
            return loaded;
        auto journal = decodeJournalFile(*bytes);
        if (journal)
            loaded.entries = checkedEntries(std::move(*journal), binding, *file);
        loaded.stamp.inodeAndChangeTime = fileStamp(*file);
    } catch (...) {
        loaded.entries = {};
    }
    return loaded;
}

bool saveJournal(const Journal& entries, const Uuid& accountId, const JournalBinding& binding,
                 const JournalLoadStamp& loaded) noexcept {
    try {
        const auto file = journalFileURL(accountId);
        if (!file)
            return false;
        if (!binding.driveIdentity) {
            FPLog::write("[Sync] journal not saved: the drive has no identity marker");
            return false;
        }
        const auto bytes = encodeJournalFile(binding.host, binding.rootPath, entries, binding.connection,
                                             binding.driveIdentity);
        if (!bytes)
            return false;
        const std::lock_guard guard(journalFileLock());
        if (clearCounts()[accountId] != loaded.clearCount || fileStamp(*file) != loaded.inodeAndChangeTime) {
            FPLog::write("[Sync] journal not saved: it was cleared or replaced during the run");
            return false;
        }
        AppPaths::ensureBaseDirectoryExists();
        writeFileAtomically(*file, *bytes, 0600);
        return true;
    } catch (...) {
        // Ignored on purpose: without a journal the next run copies but never deletes.
        return false;
    }
}

void clearCacheForAccount(const Uuid& accountId) noexcept {
    try {
        const auto journal = accountFile("sync_journal_", accountId);
        const auto actionQueue = accountFile("action_queue_", accountId);
        if (!journal || !actionQueue)
            return;
        {
            const std::lock_guard guard(journalFileLock());
            ++clearCounts()[accountId];
            removeIgnoringFailure(*journal);
            removeIgnoringFailure(*actionQueue);
        }
        FPLog::write("[Sync] cleared journal for account " + accountId.text());
    } catch (...) {
        // Only allocation can fail here; the files then stay as they were.
    }
}

} // namespace tarnwick::SyncEngine
