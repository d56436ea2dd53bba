#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

namespace tarnwick {

// Folders known to exist on the server, as remote paths in the form uploads name their parents (no
// trailing "/"): learnt from listings and from folders created, so that an upload creates no folder
// the server already has. Where a client wants it, also the files its listing showed and those it
// sent (full remote paths). A run's clients share one set; any thread may use it.
class KnownRemoteFolders {
public:
    bool contains(const std::string& path) const {
        std::lock_guard lock(mutex_);
        return paths_.contains(path);
    }
    void add(const std::string& path) {
        std::lock_guard lock(mutex_);
        paths_.insert(path);
    }
    bool containsFile(const std::string& path) const {
        std::lock_guard lock(mutex_);
        return files_.contains(path);
    }
    void addFile(const std::string& path) {
        std::lock_guard lock(mutex_);
        files_.insert(path);
    }
    void forget(const std::string& path) {
        std::lock_guard lock(mutex_);
        paths_.erase(path);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        paths_.clear();
        files_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> paths_;
    std::unordered_set<std::string> files_;
};

} // namespace tarnwick
