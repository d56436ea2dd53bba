/*
 * Records a local file's stat when an upload starts and compares it later, throwing when the file
 * looks written or replaced meanwhile.
 */
#include "remote/SentFileState.h"

#include "platform/Error.h"
#include "remote/RemoteErrors.h"

#include <cerrno>

namespace tarnwick {
namespace {

bool sameTime(const timespec& a, const timespec& b) noexcept {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

SentFileState::SentFileState(const std::filesystem::path& file) : file_(file) {
    if (::stat(file_.c_str(), &taken_) != 0)
        throw posixError(errno, "stat " + file_.string());
}

void SentFileState::requireUnchanged() const {
    struct stat now {};
    // A failing stat, such as for a deleted file, also counts as changed. Device and inode catch a
    // replacement; size, mtime and ctime, to the nanosecond, catch writes in place.
    if (::stat(file_.c_str(), &now) == 0 && now.st_dev == taken_.st_dev && now.st_ino == taken_.st_ino &&
        now.st_size == taken_.st_size && sameTime(now.st_mtim, taken_.st_mtim) &&
        sameTime(now.st_ctim, taken_.st_ctim))
        return;
    throw remote_errors::localFileChangedWhileSent();
}

} // namespace tarnwick
