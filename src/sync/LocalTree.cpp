/*
 * Lists everything below the drive root with a stack of directories, each opened beneath a
 * descriptor for the root. Every item is sorted into the listing's entries, unknown paths, skipped
 * links and special files, or download leftovers. Anything the walk cannot account for goes to
 * unknownPaths, so later steps do not take what lies below it as deleted. enumerateLocal opens the
 * root, runs one walker, logs the skipped items once and returns the listing. A root that cannot
 * be opened, or an exception, gives a listing whose unknown paths hold the root "".
 */
#include "sync/LocalTree.h"

#include "config/FPLog.h"
#include "platform/LogText.h"
#include "platform/Utf8.h"
#include "sync/DirectoryAccess.h"
#include "sync/DownloadLeftovers.h"
#include "sync/LocalPathRules.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarnwick::SyncEngine {
namespace {

constexpr std::size_t kSkippedItemsNamedInLog = 10;
constexpr std::string_view kLostAndFound = "lost+found";

// The bytes that are not printable ASCII as \xNN, so the log stays valid UTF-8.
std::string printableBytes(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        // 0x7F counts as unprintable too: byte 0xC3 becomes "\xC3", a tab "\x09" and 0x7F "\x7F".
        if (byte >= 0x20 && byte < 0x7F) {
            shown.push_back(character);
            continue;
        }
        shown += "\\x";
        shown.push_back(kHex[byte >> 4]);
        shown.push_back(kHex[byte & 0xF]);
    }
    return shown;
}

// Whole seconds since 1970, truncated toward zero (tv_sec alone rounds times before 1970 down).
std::int64_t secondsTowardZero(const timespec& time) noexcept {
    // Example: tv_sec -2 with tv_nsec 500000000 is -1.5 s and gives -1, the same as
    // LocalFileIdentity::wholeSeconds on the nanosecond value.
    return time.tv_sec < 0 && time.tv_nsec > 0 ? time.tv_sec + 1 : time.tv_sec;
}

std::int64_t nanoseconds(const timespec& time) noexcept {
    // Seconds and nanoseconds are added as they are, so -1.5 s comes out as -1500000000.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

class LocalWalker {
public:
    explicit LocalWalker(int rootDescriptor) : root_(rootDescriptor) {}

    void walk() {
        // The empty string is the drive root. Directories pushed later end in "/", so a child's
        // path is its directory plus its name.
        pending_.emplace_back();
        while (!pending_.empty()) {
            // Depth-first: the directory pushed last is listed next. The string is moved out
            // before pop_back destroys the element.
            const std::string directory = std::move(pending_.back());
            pending_.pop_back();
            listDirectory(directory);
        }
    }

    LocalListing& listing() noexcept { return listing_; }

private:
    void listDirectory(const std::string& directory) {
        DirectoryStream stream(openDirectoryBeneath(root_, directory));
        if (!stream.isOpen())
            return markUnreadable(directory, errno);
        while (const dirent* item = stream.next())
            visit(stream.descriptor(), directory, item->d_name);
        // An error partway through keeps the items already visited but marks the directory
        // unknown, so items it never returned are not taken as deleted.
        if (stream.failed())
            markUnreadable(directory, errno);
    }

    void visit(int directoryDescriptor, const std::string& directory, std::string_view name) {
        // This also passes over "." and "..", which a directory stream returns in every directory.
        if (name.front() == '.') { // hidden: neither listed nor entered
            if (isDownloadLeftover(name))
                listing_.downloadLeftovers.push_back(directory + std::string(name));
            return;
        }
        std::string path = directory + std::string(name);
        if (!isValidUtf8(name))
            return leaveOutUnnamable(std::move(path));
        // At the root only, where directory is empty: recorded with "/" but never examined or
        // entered.
        if (directory.empty() && name == kLostAndFound)
            return listing_.unknownPaths.push_back(path + "/");
        struct stat status {};
        // AT_SYMLINK_NOFOLLOW describes a link itself, so a link falls through to the skipped list
        // below and is never followed.
        if (::fstatat(directoryDescriptor, name.data(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Any other failure leaves the item unexamined, so it is recorded as unknown.
            if (errno != ENOENT) // gone since the directory was read: really deleted
                listing_.unknownPaths.push_back(path);
            return;
        }
        if (S_ISDIR(status.st_mode))
            return addDirectory(std::move(path), name, status);
        if (S_ISREG(status.st_mode))
            return addFile(std::move(path), name, status);
        // A link may point at content, so it is both logged and made unknown.
        listing_.skippedLinksAndSpecialFiles.push_back(path);
        listing_.unknownPaths.push_back(std::move(path));
    }

    void addDirectory(std::string path, std::string_view name, const struct stat& status) {
        path.push_back('/');
        // A skipped name is not listed, yet its folder is still pushed and walked.
        if (!shouldSkipLocalName(name))
            listing_.entries.push_back({{path, 0, true, secondsTowardZero(status.st_mtim)}, {}});
        pending_.push_back(std::move(path));
    }

    void addFile(std::string path, std::string_view name, const struct stat& status) {
        // A skipped file leaves no trace at all, neither an entry nor an unknown path.
        if (!shouldSkipLocalName(name))
            listing_.entries.push_back(
                {{std::move(path), status.st_size, false, secondsTowardZero(status.st_mtim)},
                 {status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim),
                  nanoseconds(status.st_ctim)}});
    }

    // No server listing can show a name that is not UTF-8, so such an item would be sent again on every
    // run; it stays on the drive, untouched, and nothing below it counts as deleted.
    void leaveOutUnnamable(std::string path) {
        FPLog::write("[Sync] left out local item with a name that is not UTF-8 path=\"" +
                     printableBytes(path) + "\"");
        listing_.unknownPaths.push_back(std::move(path));
    }

    void markUnreadable(const std::string& directory, int error) {
        FPLog::write("[Sync] could not read local folder path=\"" + escapedForLog(directory) +
                     "\": " + std::strerror(error));
        // For the root this records "", which covers the whole drive.
        listing_.unknownPaths.push_back(directory);
    }

    int root_;
    std::vector<std::string> pending_; // directories still to list, relative, ending in "/"
    LocalListing listing_;
};

void logSkippedItems(const std::vector<std::string>& skipped) {
    if (skipped.empty())
        return;
    std::string line = "[Sync] skipped " + std::to_string(skipped.size()) +
                       " symbolic link(s) or special file(s) on the drive (not synchronised):";
    // At most ten names: with 12 skipped items the line names the first ten and ends in " ...".
    for (std::size_t index = 0; index < skipped.size() && index < kSkippedItemsNamedInLog; ++index)
        line += (index == 0 ? " \"" : ", \"") + escapedForLog(skipped[index]) + "\"";
    if (skipped.size() > kSkippedItemsNamedInLog)
        line += " ...";
    FPLog::write(line);
}

} // namespace

LocalListing enumerateLocal(const std::filesystem::path& base) noexcept {
    try {
        const FileDescriptor root = openDriveRoot(base);
        if (!root) {
            FPLog::write("[Sync] could not read local folder path=\"" + base.string() +
                         "\": " + std::strerror(errno));
            // "" in unknownPaths covers the whole drive, so a root that cannot be opened lets
            // nothing count as deleted.
            return LocalListing{{}, {""}, {}, {}};
        }
        LocalWalker walker(root.get());
        walker.walk();
        logSkippedItems(walker.listing().skippedLinksAndSpecialFiles);
        // Moves the listing out of the walker, which is not used again.
        return std::move(walker.listing());
    } catch (...) {
        // Out of memory: a listing that vouches for nothing.
        return LocalListing{{}, {""}, {}, {}};
    }
}

} // namespace tarnwick::SyncEngine
