#pragma once

#include <filesystem>

namespace tarnwick {

// An exclusive advisory lock (flock) on a lock file, held for the object's lifetime. It excludes
// other processes and other threads of this one alike. When the lock file cannot be opened the
// object holds nothing and locked() is false.
class InterProcessLock {
public:
    enum class Wait { untilFree, no };

    // With Wait::no the object holds nothing when another holder has the lock.
    explicit InterProcessLock(const std::filesystem::path& lockFile, Wait wait = Wait::untilFree) noexcept;
    ~InterProcessLock();
    InterProcessLock(const InterProcessLock&) = delete;
    InterProcessLock& operator=(const InterProcessLock&) = delete;

    bool locked() const noexcept { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

} // namespace tarnwick
