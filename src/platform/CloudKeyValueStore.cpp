/*
 * Keeps each key as one file in a folder, with file names made by %-escaping the key. A background
 * thread follows the folder with inotify and reports values changed from outside. knownContent_,
 * guarded by mutex_, holds the last value this store wrote or reported for each key. The watcher
 * rereads every changed key and notifies observers only when the content differs, so the store's
 * own writes are not reported back. The destructor wakes the watcher through an eventfd and joins
 * it before closing that descriptor.
 */
#include "platform/CloudKeyValueStore.h"

#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "platform/XdgPaths.h"

#include <array>
#include <cerrno>
#include <memory>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarnwick {
namespace {

// A finished writeFileAtomically arrives as IN_MOVED_TO from its rename. Deletes and moves out of
// the folder cover removals.
constexpr std::uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

bool isPlainKeyCharacter(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The keys every file in the folder holds, for when inotify lost events.
std::vector<std::string> keysInFolder(const std::filesystem::path& folder) {
    std::vector<std::string> keys;
    std::error_code error;
    // A folder that cannot be listed gives no keys: with the error code set, the iterator is the
    // end iterator.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (const auto key = CloudKeyValueStore::keyForFileName(entry.path().filename().string()))
            keys.push_back(*key);
    }
    return keys;
}

} // namespace

std::optional<std::filesystem::path> CloudKeyValueStore::defaultFolder() {
    // A stored value of ~/docs becomes docs here and then home/docs below; a lone ~ falls through
    // to the config folder.
    std::string chosen = UserDefaults::standard().stringForKey(kFolderKey).value_or("");
    if (chosen.starts_with("~/"))
        chosen = chosen.substr(2);
    if (!chosen.empty() && chosen != "~") {
        // Like the mount point: "~/" and relative folders are taken from the home folder.
        const std::filesystem::path folder(chosen);
        if (folder.is_absolute())
            return folder;
        const auto home = xdg::homeFolder();
        return home ? std::optional(*home / folder) : std::nullopt;
    }
    const auto config = xdg::configFolder();
    return config ? std::optional(*config / "cloud") : std::nullopt;
}

CloudKeyValueStore& CloudKeyValueStore::defaultStore() {
    // One store per folder, so a test that changes its home gets a store of its own.
    static std::mutex registryMutex;
    static std::map<std::filesystem::path, std::unique_ptr<CloudKeyValueStore>> storesByFolder;
    // Without a known folder the registry key is the empty path; that store refuses writes and
    // reads nothing.
    const auto folder = defaultFolder().value_or(std::filesystem::path());
    std::lock_guard lock(registryMutex);
    auto& store = storesByFolder[folder];
    if (!store)
        store = std::make_unique<CloudKeyValueStore>(folder);
    return *store;
}

CloudKeyValueStore::CloudKeyValueStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

CloudKeyValueStore::~CloudKeyValueStore() {
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        // The write makes the eventfd readable, and the watcher's poll takes that as the signal to
        // stop.
        [[maybe_unused]] const auto written = ::write(stopDescriptor_, &one, sizeof one);
        watcher_.join();
    }
    if (stopDescriptor_ >= 0)
        ::close(stopDescriptor_);
}

std::string CloudKeyValueStore::fileNameForKey(std::string_view key) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (std::size_t index = 0; index < key.size(); ++index) {
        const char c = key[index];
        // A dot is kept except as the first character, so the key .a becomes %2Ea and no name is
        // hidden. The key a/b becomes a%2Fb.
        if (isPlainKeyCharacter(c) && !(index == 0 && c == '.')) {
            name += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        name += '%';
        name += kHex[byte >> 4];
        name += kHex[byte & 0xF];
    }
    // The empty key needs a name of its own. A lone % never comes from escaping any other key.
    return name.empty() ? "%" : name;
}

std::optional<std::string> CloudKeyValueStore::keyForFileName(std::string_view fileName) {
    if (fileName.empty() || fileName.front() == '.')
        return std::nullopt;
    if (fileName == "%")
        return std::string();
    std::string key;
    for (std::size_t index = 0; index < fileName.size(); ++index) {
        const char c = fileName[index];
        if (c != '%') {
            if (!isPlainKeyCharacter(c))
                return std::nullopt;
            key += c;
            continue;
        }
        // Two characters must follow the %. In a%4 the % is at index 1, and 1 + 2 = 3 is not below
        // the size 3, so the name is refused. Only uppercase hex digits decode, so %2e is refused
        // as well.
        if (index + 2 >= fileName.size())
            return std::nullopt;
        const int high = hexValue(fileName[index + 1]);
        const int low = hexValue(fileName[index + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        key += static_cast<char>(high * 16 + low);
        index += 2;
    }
    return key;
}

std::optional<std::string> CloudKeyValueStore::data(const std::string& key) const noexcept {
    if (folder_.empty())
        return std::nullopt;
    return readWholeFile(folder_ / fileNameForKey(key));
}

void CloudKeyValueStore::setData(const std::string& key, std::string_view bytes) {
    if (folder_.empty())
        throw Error(kAppErrorDomain, 1, "The cloud store has no folder (no home folder is known).");
    std::lock_guard lock(mutex_);
    xdg::createPrivateFolder(folder_, 0700);
    writeFileAtomically(folder_ / fileNameForKey(key), bytes, 0600);
    // Recorded after the write, so the watcher's event for this file finds equal content and
    // reports nothing.
    knownContent_[key] = std::string(bytes);
}

void CloudKeyValueStore::removeValue(const std::string& key) {
    std::lock_guard lock(mutex_);
    std::error_code error;
    std::filesystem::remove(folder_ / fileNameForKey(key), error);
    if (error)
        throw Error("POSIX", error.value(),
                    "remove " + (folder_ / fileNameForKey(key)).string() + ": " + error.message());
    // A nullopt entry stands for an absent value, which is also what data() returns for a missing
    // file, so the delete event is not reported either.
    knownContent_[key] = std::nullopt;
}

void CloudKeyValueStore::startWatching() {
    std::lock_guard lock(mutex_);
    if (watcher_.joinable())
        return;
    xdg::createPrivateFolder(folder_, 0700);
    const int inotifyDescriptor = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyDescriptor < 0)
        throw posixError(errno, "inotify_init1");
    if (::inotify_add_watch(inotifyDescriptor, folder_.c_str(), kWatchedEvents) < 0) {
        const int failure = errno;
        ::close(inotifyDescriptor);
        throw posixError(failure, "watch " + folder_.string());
    }
    stopDescriptor_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopDescriptor_ < 0) {
        const int failure = errno;
        ::close(inotifyDescriptor);
        throw posixError(failure, "eventfd");
    }
    watcher_ = std::thread([this, inotifyDescriptor] {
        try {
            watch(inotifyDescriptor, stopDescriptor_);
        } catch (const std::exception& error) {
            // Changes from other computers then arrive at the next start.
            ::close(inotifyDescriptor);
            systemLog(std::string("[CloudStore] stopped following the cloud store folder: ") + error.what());
        }
    });
}

void CloudKeyValueStore::watch(int inotifyDescriptor, int stopDescriptor) {
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    for (;;) {
        std::array<pollfd, 2> descriptors{pollfd{inotifyDescriptor, POLLIN, 0},
                                          pollfd{stopDescriptor, POLLIN, 0}};
        if (::poll(descriptors.data(), descriptors.size(), -1) < 0 && errno != EINTR)
            break;
        if (descriptors[1].revents != 0)
            break;
        const ssize_t length = ::read(inotifyDescriptor, buffer.data(), buffer.size());
        if (length <= 0)
            continue;
        std::set<std::string> changed;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            // Each record is the fixed header followed by len bytes of name, so the records are
            // walked by that sum.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // After a queue overflow it is unknown what changed, so every key on disk and every
            // key seen so far is checked again. noticeChanged drops the keys whose content is
            // unchanged.
            if (event->mask & IN_Q_OVERFLOW) {
                const auto all = keysInFolder(folder_);
                changed.insert(all.begin(), all.end());
                std::lock_guard lock(mutex_);
                for (const auto& [key, content] : knownContent_)
                    changed.insert(key); // removed while events were lost
            } else if (event->len > 0) {
                if (const auto key = keyForFileName(event->name))
                    changed.insert(*key);
            }
        }
        noticeChanged({changed.begin(), changed.end()});
    }
    ::close(inotifyDescriptor);
}

void CloudKeyValueStore::noticeChanged(const std::vector<std::string>& keys) {
    CloudStoreExternalChange change;
    for (const auto& key : keys) {
        // Read before taking the lock, since data() reads the file without the mutex.
        const auto content = data(key);
        std::lock_guard lock(mutex_);
        const auto known = knownContent_.find(key);
        if (known != knownContent_.end() && known->second == content)
            continue; // our own write, or nothing new
        knownContent_[key] = content;
        change.changedKeys.push_back(key);
    }
    if (!change.changedKeys.empty())
        externalChanges_.notify(change);
}

} // namespace tarnwick
