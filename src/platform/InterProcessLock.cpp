/*
 * Takes an flock on a file kept open for the object's lifetime, keeping the descriptor only when
 * the lock is held.
 */
#include "platform/InterProcessLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarnwick {

InterProcessLock::InterProcessLock(const std::filesystem::path& lockFile, Wait wait) noexcept {
    // Creates the lock file with mode 0600 when missing; nothing here removes it.
    const int descriptor = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return;
    int result;
    do {
        result = ::flock(descriptor, wait == Wait::untilFree ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(descriptor);
        return;
    }
    descriptor_ = descriptor;
}

InterProcessLock::~InterProcessLock() {
    if (descriptor_ >= 0)
        ::close(descriptor_); // closing releases the lock
}

} // namespace tarnwick
