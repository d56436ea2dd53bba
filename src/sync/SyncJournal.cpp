#include "sync/SyncJournal.h"

#include "config/AppPaths.h"
#include "config/FPLog.h"
#include "platform/AtomicFile.h"
#include "sync/JournalCoding.h"

#include <mutex>

namespace tarnwick::SyncEngine {
namespace {

// The run's worker loads and saves while the settings code may clear the same file from the main
// thread; one lock keeps each of these whole.
std::mutex& journalFileLock() {
    static std::mutex lock;
    return lock;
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

} // namespace

std::optional<std::filesystem::path> journalFileURL(const Uuid& accountId) noexcept {
    try {
        return accountFile("sync_journal_", accountId);
    } catch (...) {
        return std::nullopt;
    }
}

Journal loadJournal(const Uuid& accountId, const std::string& host, const std::string& rootPath) noexcept {
    try {
        const auto file = journalFileURL(accountId);
        if (!file)
            return {};
        const std::lock_guard guard(journalFileLock());
        const auto bytes = readWholeFile(*file);
        if (!bytes)
            return {};
        auto journal = decodeJournalFile(*bytes);
        if (!journal)
            return {};
        if (journal->host == host && journal->rootPath == rootPath)
            return std::move(journal->entries);
        removeIgnoringFailure(*file);
        return {};
    } catch (...) {
        return {};
    }
}

void saveJournal(const Journal& entries, const Uuid& accountId, const std::string& host,
                 const std::string& rootPath) noexcept {
    try {
        const auto file = journalFileURL(accountId);
        if (!file)
            return;
        const auto bytes = encodeJournalFile(host, rootPath, entries);
        if (!bytes)
            return;
        const std::lock_guard guard(journalFileLock());
        AppPaths::ensureBaseDirectoryExists();
        writeFileAtomically(*file, *bytes, 0600);
    } catch (...) {
        // Ignored on purpose: without a journal the next run copies but never deletes.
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
            removeIgnoringFailure(*journal);
            removeIgnoringFailure(*actionQueue);
        }
        FPLog::write("[Sync] cleared journal for account " + accountId.text());
    } catch (...) {
        // Only allocation can fail here; the files then stay as they were.
    }
}

} // namespace tarnwick::SyncEngine
