/*
 * Watches the drive's folder tree with inotify on a background thread and, after a delay, calls
 * the sync trigger once per burst of user-visible changes. start() stops any earlier watch,
 * registers every folder under the root, records the root and starts the thread. stop() wakes the
 * thread through an eventfd, joins it and clears the root. Only the thread reads events and edits
 * the watch-descriptor map; the root path and the pending deadline are shared under the mutex. A
 * change sets a deadline only when none is pending, so changes within the delay fold into a single
 * trigger.
 */
#include "drive/DriveChangeWatcher.h"

#include "config/FPLog.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Created, removed, renamed (either end) or modified, contents or times.
constexpr std::uint32_t kRelevantEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB;
// IN_ONLYDIR refuses paths that are not folders; IN_EXCL_UNLINK suppresses events for files that
// have already been unlinked.
constexpr std::uint32_t kWatchMask = kRelevantEvents | IN_ONLYDIR | IN_EXCL_UNLINK;

// Closes the descriptor it owns when it is valid. A failed creation stores -1, which the caller
// checks.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

} // namespace

struct DriveChangeWatcher::Watch {
    FileDescriptor inotify{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    FileDescriptor wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    std::map<int, fs::path> folders; // watch descriptor → folder; watcher thread only after start
};

bool isUserVisibleChangeName(const std::string& name) noexcept {
    // Dot files are hidden from the user, so changes to them never trigger a sync.
    if (name.starts_with('.'))
        return false;
    // A folder's custom icon file, under either of the names it goes by.
    return name != "Icon?" && !name.starts_with("Icon\r");
}

DriveChangeWatcher::DriveChangeWatcher(std::function<void()> triggerSync,
                                       std::chrono::milliseconds earlySyncDelay)
    : triggerSync_(std::move(triggerSync)), earlySyncDelay_(earlySyncDelay) {}

DriveChangeWatcher::~DriveChangeWatcher() {
    stop();
}

std::optional<std::string> DriveChangeWatcher::syncRootPath() const {
    std::lock_guard guard(mutex_);
    return syncRootPath_;
}

void DriveChangeWatcher::start(const fs::path& folder) {
    stop();
    std::error_code error;
    // A missing or empty folder leaves the watcher stopped, since stop() has already run.
    if (folder.empty() || !fs::exists(folder, error))
        return;
    auto root = folder.lexically_normal().string();
    // Strips trailing slashes so child paths join cleanly; "/" on its own is kept.
    while (root.size() > 1 && root.ends_with('/'))
        root.pop_back();
    auto watch = std::make_unique<Watch>();
    if (watch->inotify.get() < 0 || watch->wake.get() < 0) {
        FPLog::write(std::string("[DriveWatcher] inotify_init1 failed: ") + std::strerror(errno));
        return;
    }
    addFolderTree(*watch, root);
    // If not even the root could be watched, nothing is started.
    if (watch->folders.empty()) {
        FPLog::write("[DriveWatcher] inotify_add_watch failed for " + root);
        return;
    }
    {
        std::lock_guard guard(mutex_);
        // The stored root ends in exactly one slash, so a prefix test matches only paths inside
        // it: "/a/drive/" matches "/a/drive/x" but not "/a/drive2/x".
        syncRootPath_ = root.ends_with('/') ? root : root + "/";
        pendingTrigger_.reset();
    }
    watch_ = std::move(watch);
    // The thread receives the Watch's raw pointer, and watch_ keeps that Watch alive until stop()
    // has joined the thread.
    thread_ = std::thread([this, watch = watch_.get()] {
        try {
            watchLoop(*watch);
        } catch (const std::exception& error) {
            // Early syncs end here; the timer still syncs.
            FPLog::write(std::string("[DriveWatcher] stopped watching after a failure: ") + error.what());
        }
    });
    FPLog::write("[DriveWatcher] started watching " + root);
}

void DriveChangeWatcher::stop() {
    if (!watch_)
        return;
    const std::uint64_t one = 1;
    (void)!::write(watch_->wake.get(), &one, sizeof one);
    thread_.join();
    // The Watch, and with it both descriptors, is destroyed only after the thread has ended.
    watch_.reset();
    {
        std::lock_guard guard(mutex_);
        syncRootPath_.reset();
        pendingTrigger_.reset();
    }
    FPLog::write("[DriveWatcher] stopped");
}

// Watches the folder and every folder below it. Folders that cannot be watched (no permission, the
// per-user watch limit) are left out; changes in them then wait for the timer.
void DriveChangeWatcher::addFolderTree(Watch& watch, const fs::path& folder) {
    // A folder that cannot be watched is skipped together with everything below it.
    const int descriptor = ::inotify_add_watch(watch.inotify.get(), folder.c_str(), kWatchMask);
    if (descriptor < 0) {
        if (errno == ENOSPC)
            FPLog::write("[DriveWatcher] watch limit reached at path=\"" + folder.string() + "\"");
        return;
    }
    // Adding a folder that is already watched returns the same descriptor, so a re-scan after an
    // overflow only refreshes existing entries.
    watch.folders[descriptor] = folder;
    std::error_code error;
    // Iteration stops at the first error, which leaves the remaining entries unwatched.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error))
            addFolderTree(watch, it->path());
}

void DriveChangeWatcher::watchLoop(Watch& watch) {
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard guard(mutex_);
            if (pendingTrigger_) {
                const auto left = *pendingTrigger_ - std::chrono::steady_clock::now();
                // Waits until the pending deadline, rounded up so poll does not wake just before
                // it. With no deadline pending, it waits indefinitely.
                timeout = static_cast<int>(
                    std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
            }
        }
        pollfd descriptors[] = {{watch.inotify.get(), POLLIN, 0}, {watch.wake.get(), POLLIN, 0}};
        // A poll failure other than an interruption ends the loop; after an interruption, the loop
        // just recomputes the timeout.
        if (::poll(descriptors, 2, timeout) < 0 && errno != EINTR)
            return;
        // The wake descriptor is checked before any events, so stop() takes precedence over
        // pending changes.
        if (descriptors[1].revents != 0)
            return;
        if (descriptors[0].revents != 0)
            handleEvents(watch);
        bool fire = false;
        {
            std::lock_guard guard(mutex_);
            if (pendingTrigger_ && std::chrono::steady_clock::now() >= *pendingTrigger_) {
                pendingTrigger_.reset();
                fire = true;
            }
        }
        // The trigger runs outside the lock, so it can call the watcher's getters without
        // deadlocking.
        if (fire) {
            FPLog::write("[DriveWatcher] change detected, triggering early sync");
            triggerSync_();
        }
    }
}

void DriveChangeWatcher::handleEvents(Watch& watch) {
    // The buffer is aligned for inotify_event so records can be read in place.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const auto length = ::read(watch.inotify.get(), buffer, sizeof buffer);
        // The descriptor is non-blocking, so read returns -1 once the queue is drained, which ends
        // the batch.
        if (length <= 0)
            return;
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Each record is the header followed by len bytes of padded name.
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost, folders created meanwhile among them: one change, and watch again.
                FPLog::write("[DriveWatcher] event queue overflowed");
                if (const auto root = syncRootPath())
                    addFolderTree(watch, fs::path(*root).parent_path());
                scheduleEarlySync();
                continue;
            }
            if (event->mask & IN_IGNORED) {
                // The kernel drops a watch when its folder is removed, and the map entry is
                // removed with it.
                watch.folders.erase(event->wd);
                continue;
            }
            const auto folder = watch.folders.find(event->wd);
            if (folder == watch.folders.end() || !(event->mask & kRelevantEvents))
                continue;
            const auto path = event->len > 0 ? folder->second / event->name : folder->second;
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)))
                addFolderTree(watch, path); // it may hold files and folders already
            considerChange(path.lexically_normal().string());
        }
    }
}

void DriveChangeWatcher::considerChange(const std::string& path) {
    const auto root = syncRootPath();
    if (!root || !path.starts_with(*root))
        return; // stopped, or the drive's root folder itself
    auto relative = path.substr(root->size());
    while (relative.starts_with('/'))
        relative.erase(0, 1);
    if (relative.empty())
        return;
    // Only the last path component decides visibility, so a visible file inside a hidden folder
    // still counts as a change.
    const auto slash = relative.rfind('/');
    if (!isUserVisibleChangeName(slash == std::string::npos ? relative : relative.substr(slash + 1)))
        return;
    scheduleEarlySync();
}

void DriveChangeWatcher::scheduleEarlySync() {
    std::lock_guard guard(mutex_);
    if (pendingTrigger_)
        return; // covered by the trigger already scheduled
    // The deadline is fixed by the first change and is not pushed back by later ones: with a 2000
    // ms delay, changes at 0 ms and 1500 ms cause a single trigger at 2000 ms.
    pendingTrigger_ = std::chrono::steady_clock::now() + earlySyncDelay_;
}

} // namespace tarnwick
