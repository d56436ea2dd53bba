#pragma once

#include "platform/ChangeNotifier.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwick {

// Keys whose values another copy of the store (another computer, another process) changed.
struct CloudStoreExternalChange {
    std::vector<std::string> changedKeys;
};

// A key-value store the user's computers share: one file per key in a folder (0700, files 0600) that
// the user may place inside a folder their machines keep in sync. Values are written whole and
// atomically. While watching, changes that arrive from outside are reported to externalChanges()
// observers on the store's watcher thread. Safe to use from any thread.
class CloudKeyValueStore {
public:
    inline static constexpr const char* kFolderKey = "Tarnwick.cloudStoreFolder";

    // The folder named by the user-defaults key "Tarnwick.cloudStoreFolder" ("~/" and relative folders
    // taken from the home folder), else $XDG_CONFIG_HOME/Tarnwick/cloud; none without a home folder.
    static std::optional<std::filesystem::path> defaultFolder();
    // A store on defaultFolder() (a folder nothing syncs when even that is unknown). Not watching yet.
    static CloudKeyValueStore& defaultStore();

    explicit CloudKeyValueStore(std::filesystem::path folder);
    ~CloudKeyValueStore();
    CloudKeyValueStore(const CloudKeyValueStore&) = delete;
    CloudKeyValueStore& operator=(const CloudKeyValueStore&) = delete;

    const std::filesystem::path& folder() const noexcept { return folder_; }

    // The bytes stored under `key`; none when there are none or they cannot be read.
    std::optional<std::string> data(const std::string& key) const noexcept;
    // Creates the folder when missing. Throws Error when the value cannot be written.
    void setData(const std::string& key, std::string_view bytes);
    // Throws Error when an existing value cannot be removed.
    void removeValue(const std::string& key);
    // Writes are on disk when setData returns; kept so callers can say where they need that.
    void synchronize() noexcept {}

    // Starts the watcher on the folder (creating it); later calls do nothing. Throws Error when inotify
    // cannot watch the folder.
    void startWatching();
    ChangeNotifier<CloudStoreExternalChange>& externalChanges() noexcept { return externalChanges_; }

    // The file that holds a key: safe characters kept, others (and a leading dot) %-escaped, so no key
    // names a path outside the folder or a hidden file.
    static std::string fileNameForKey(std::string_view key);
    // The key a file name holds; none for names this store did not write (temporary and hidden files).
    static std::optional<std::string> keyForFileName(std::string_view fileName);

private:
    void watch(int inotifyDescriptor, int stopDescriptor);
    void noticeChanged(const std::vector<std::string>& keys);

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    // The content last written or reported per key, so the store's own writes are not reported back.
    std::map<std::string, std::optional<std::string>> knownContent_;
    ChangeNotifier<CloudStoreExternalChange> externalChanges_;
    int stopDescriptor_ = -1;
    std::thread watcher_;
};

} // namespace tarnwick
