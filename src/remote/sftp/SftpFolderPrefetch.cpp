/*
 * Reads a folder tree ahead of time, breadth first, with the caller's session and any helper
 * sessions pulling from one queue. One mutex guards everything shared. The queue holds folders
 * still to read, `scheduled` stops a folder from being queued twice, and `busy` counts reads in
 * progress. A worker stops once the queue is empty and `busy` is zero, because then no read can
 * add more folders. read returns the finished map after all helpers have joined.
 */
#include "remote/sftp/SftpFolderPrefetch.h"

#include "config/FPLog.h"
#include "platform/LogText.h"
#include "remote/sftp/SftpPaths.h"
#include "remote/sftp/SshSession.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarnwick {

// Every field is read or written only under `mutex`. `changed` is notified after each read
// finishes, whether it succeeded, failed or broke its session.
struct SftpFolderPrefetch::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::string, int>> waiting; // path, depth below the root
    std::unordered_set<std::string> scheduled;
    std::size_t busy = 0;
    std::unordered_map<std::string, Folder> folders;
    // Entries of the folders read so far: past the listing cap, no further folder is read ahead.
    std::int64_t entriesRead = 0;
};

SftpFolderPrefetch::SftpFolderPrefetch(SshSession& session, OpenSession openSession,
                                       std::size_t extraSessions, RemoteLimits limits, Enters enters)
    : session_(session), openSession_(std::move(openSession)), extraSessions_(extraSessions),
      limits_(std::move(limits)), enters_(std::move(enters)) {}

std::unordered_map<std::string, SftpFolderPrefetch::Folder>
SftpFolderPrefetch::read(const std::string& base) {
    Shared shared;
    shared.waiting.emplace_back(base, 0);
    shared.scheduled.insert(base);
    // The root alone first: a tree without sub-folders needs no other session.
    work(session_, shared, true);
    // Helper sessions are opened only when at least two folders wait below the root and extra
    // sessions are allowed. Otherwise the caller's session reads the rest alone.
    if (shared.waiting.size() < 2 || extraSessions_ == 0) {
        work(session_, shared);
        return std::move(shared.folders);
    }
    {
        // Each jthread joins when the block ends, so `folders` is complete before it is moved out.
        // The caller's session works alongside the helpers.
        std::vector<std::jthread> helpers;
        for (std::size_t index = 0; index < extraSessions_; ++index)
            helpers.emplace_back([this, &shared] {
                std::unique_ptr<SshSession> own;
                try {
                    // A helper that cannot open its session logs why and stops; the other sessions
                    // keep draining the queue.
                    own = openSession_();
                } catch (const Error& error) {
                    FPLog::write("SFTP listing: no further session for reading folders: " +
                                 escapedForLog(error.message()));
                    return;
                }
                work(*own, shared);
            });
        work(session_, shared);
    }
    return std::move(shared.folders);
}

void SftpFolderPrefetch::work(SshSession& session, Shared& shared, bool once) const {
    for (;;) {
        std::pair<std::string, int> next;
        {
            std::unique_lock lock(shared.mutex);
            // The wait ends when there is work, or when nothing is queued and nobody is reading.
            // In the second case the tree is finished and the worker returns.
            shared.changed.wait(lock, [&] { return !shared.waiting.empty() || shared.busy == 0; });
            if (shared.waiting.empty())
                return;
            next = std::move(shared.waiting.front());
            shared.waiting.pop_front();
            // The count goes up before the lock is released, so another worker cannot see an empty
            // queue with zero busy while this read may still add children.
            ++shared.busy;
        }
        const auto& [path, depth] = next;
        Folder folder;
        std::vector<std::string> children;
        try {
            // An empty path stands for the login folder and is read as ".".
            folder.entries = sftp::readDirectory(session, path.empty() ? std::string(".") : path, limits_);
            for (const auto& entry : folder.entries)
                if (enters_(entry, depth + 1))
                    children.push_back(sftp_paths::child(path, entry.name));
        } catch (...) {
            // A failed read is still recorded, with its error, so the walk can see the failure
            // without reading the folder again.
            folder.failure = std::current_exception();
        }
        // What a broken session read is left to the walk, which reads it again on its own session.
        const bool broken = session.failure().has_value();
        {
            std::lock_guard lock(shared.mutex);
            --shared.busy;
            // A folder read on a broken session is not recorded, and its children are not queued.
            // Its path stays in `scheduled`, so no other worker reads it either, and it is absent
            // from the result.
            if (!broken) {
                shared.entriesRead += static_cast<std::int64_t>(folder.entries.size());
                // Once the running total reaches the cap, a folder is still recorded, but its
                // sub-folders are no longer queued. For example, with a cap of 1000, a total of
                // 990 plus a folder of 20 entries gives 1010, so that folder's children are
                // dropped.
                if (shared.entriesRead >= limits_.maxEntriesPerListing)
                    children.clear();
                shared.folders.emplace(path, std::move(folder));
                // insert(...).second is false for a path already scheduled, so a folder reached
                // twice is queued only once.
                for (auto& child : children)
                    if (shared.scheduled.insert(child).second)
                        shared.waiting.emplace_back(std::move(child), depth + 1);
            }
        }
        shared.changed.notify_all();
        // With `once`, only the root is read; read then decides whether helpers are worth
        // starting.
        if (broken || once)
            return;
    }
}

} // namespace tarnwick
