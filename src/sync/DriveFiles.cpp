/*
 * Implements DriveFileLocation and the naming helpers for temporaries and conflict copies. A
 * location resolves its folder once, at construction, by opening the drive root and then the
 * folder beneath it without following links. Every later call works on that open folder descriptor
 * through *at() calls that also do not follow links. Moves prefer an atomic no-replace rename and
 * fall back to link-then-unlink, or to check-then-rename for folders. Content comparison reads
 * both files in equal blocks, and the hash is accepted only when the file's identity is the same
 * before and after reading.
 */
#include "sync/DriveFiles.h"

#include "platform/Error.h"
#include "platform/Uuid.h"
#include "sync/ContentHash.h"
#include "sync/LocalPathRules.h"
#include "sync/TransferErrors.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarnwick::SyncEngine {
namespace {

// O_NOFOLLOW makes openat fail when the last component is a symbolic link, and O_DIRECTORY when it
// is not a folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

std::int64_t nanoseconds(const timespec& time) noexcept {
    // For example, 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Splits "a/b/c" into "a/b" and "c"; "c" into "" and "c".
std::pair<std::string_view, std::string_view> splitParent(std::string_view relPath) noexcept {
    // Trailing slashes are dropped first, so "a/b/" splits as "a" and "b".
    while (relPath.ends_with('/'))
        relPath.remove_suffix(1);
    const auto slash = relPath.rfind('/');
    if (slash == std::string_view::npos)
        return {std::string_view(), relPath};
    return {relPath.substr(0, slash), relPath.substr(slash + 1)};
}

// Opens (and, when asked, makes) each folder of `relDirectory` in turn below the open root, never
// through a link.
FileDescriptor openFolders(int root, std::string_view relDirectory, bool create) {
    // Works on a duplicate so the caller's root stays open; each step replaces the descriptor with
    // that of the next folder down.
    FileDescriptor current(::dup(root));
    std::string_view rest = relDirectory;
    // Stops at the first failed open and returns the invalid descriptor, with errno set by openat
    // or dup.
    while (current && !rest.empty()) {
        const auto slash = rest.find('/');
        const std::string component(rest.substr(0, slash));
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        // Empty components from doubled or trailing slashes, and ".", are skipped, so "a//b/"
        // opens a and then b.
        if (component.empty() || component == ".")
            continue;
        // An existing entry is accepted; the openat that follows fails if it is a link or not a
        // folder.
        if (create && ::mkdirat(current.get(), component.c_str(), 0755) != 0 && errno != EEXIST)
            return FileDescriptor();
        current = FileDescriptor(::openat(current.get(), component.c_str(), kFolderFlags));
    }
    return current;
}

// Reads until `size` bytes or the end; the count, or -1 on an error.
ssize_t readFully(int descriptor, char* buffer, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size) {
        const auto count = ::read(descriptor, buffer + done, size - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return -1;
        if (count == 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

DriveFileLocation::DriveFileLocation(const std::filesystem::path& syncBase, std::string_view relPath,
                                     bool createFolders) {
    const auto [folder, name] = splitParent(relPath);
    // Rejects "..", NUL and links among the existing folders before anything is made.
    folderPath_ = localFileURL(syncBase, folder);
    name_ = std::string(name);
    // Rejects paths with no usable last component, such as "" or "a/..".
    if (name_.empty() || name_ == "." || name_ == "..")
        throw Error(kAppErrorDomain, 3, "Not a file path inside the drive: \"" + std::string(relPath) + "\"");
    // The root is needed only to reach the folder and is closed when the constructor returns.
    const FileDescriptor root = openDriveRoot(syncBase);
    if (!root)
        throw posixError(errno, "Cannot open the drive folder " + syncBase.string());
    // With creation the folders are walked one component at a time; otherwise openDirectoryBeneath
    // resolves the whole folder path in one step.
    folder_ =
        createFolders ? openFolders(root.get(), folder, true) : openDirectoryBeneath(root.get(), folder);
    if (!folder_)
        throw posixError(errno, "Cannot open the folder " + folderPath_.string());
}

std::optional<LocalFileIdentity> DriveFileLocation::identity(const std::string& name) const noexcept {
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW describes a link itself, which S_ISREG then rejects.
    if (::fstatat(folder_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return LocalFileIdentity{status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim),
                             nanoseconds(status.st_ctim)};
}

bool DriveFileLocation::remove(const std::string& name) const noexcept {
    // Flag 0 makes unlinkat refuse a folder.
    return ::unlinkat(folder_.get(), name.c_str(), 0) == 0;
}

void DriveFileLocation::replaceWith(const std::string& from) const {
    // renameat replaces an existing target in one step, so readers see either the old file or the
    // new one.
    if (::renameat(folder_.get(), from.c_str(), folder_.get(), name_.c_str()) != 0)
        throw posixError(errno, "Cannot move the downloaded file into place at " + filePath().string());
}

bool DriveFileLocation::moveAsideTo(const std::string& to) const {
    return moveWithoutReplacing(folder_.get(), to);
}

bool DriveFileLocation::moveInto(const FileDescriptor& folder, const std::string& to) const {
    return moveWithoutReplacing(folder.get(), to);
}

bool DriveFileLocation::moveWithoutReplacing(int toFolder, const std::string& to) const {
    // RENAME_NOREPLACE makes an occupied name fail with EEXIST instead of being overwritten.
    if (::renameat2(folder_.get(), name_.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // fuse2fs (the image drive) and some other file systems refuse the flag.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
        return moveWithoutNoReplaceFlag(toFolder, to);
    if (errno == EEXIST)
        return false;
    throw posixError(errno, "Cannot move the local item " + filePath().string() + " aside");
}

// A hard link fails on an existing name just as the flag would, so link-then-unlink is the same
// no-replace move. A folder cannot be linked: its new name is checked first instead, which leaves
// only a moment in which another program could take that (time-stamped) name.
bool DriveFileLocation::moveWithoutNoReplaceFlag(int toFolder, const std::string& to) const {
    // If the old name cannot be removed, the new link is undone so the item does not end up under
    // two names.
    if (::linkat(folder_.get(), name_.c_str(), toFolder, to.c_str(), 0) == 0) {
        if (::unlinkat(folder_.get(), name_.c_str(), 0) == 0)
            return true;
        const int error = errno;
        ::unlinkat(toFolder, to.c_str(), 0);
        throw posixError(error, "Cannot move the local item " + filePath().string() + " aside");
    }
    if (errno == EEXIST)
        return false;
    struct stat status {};
    // linkat refuses folders with EPERM; then the target name is checked as free and a plain
    // renameat moves the folder.
    if (errno == EPERM && isFolder()) {
        if (::fstatat(toFolder, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
            return false;
        if (errno == ENOENT && ::renameat(folder_.get(), name_.c_str(), toFolder, to.c_str()) == 0)
            return true;
    }
    throw posixError(errno, "Cannot move the local item " + filePath().string() + " aside");
}

std::string DriveFileLocation::moveAsideAsConflictCopy() const {
    // All attempts share one timestamp and differ only in the counter; attempt 2 adds " 2" before
    // the ")".
    constexpr int kConflictNameAttempts = 20;
    const auto now = std::chrono::system_clock::now();
    for (int attempt = 1; attempt <= kConflictNameAttempts; ++attempt) {
        auto name = conflictCopyName(name_, now, attempt);
        if (moveAsideTo(name))
            return name;
    }
    throw transferError("No free name for a conflict copy of " + filePath().string());
}

bool DriveFileLocation::isFolder() const noexcept {
    struct stat status {};
    return ::fstatat(folder_.get(), name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(status.st_mode);
}

bool DriveFileLocation::sameContentAs(const std::string& other) const noexcept {
    const auto mine = identity(), theirs = identity(other);
    if (!mine || !theirs || mine->size != theirs->size)
        return false;
    const FileDescriptor first(::openat(folder_.get(), name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    const FileDescriptor second(::openat(folder_.get(), other.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!first || !second)
        return false;
    constexpr std::size_t kBlock = 64 * 1024;
    std::vector<char> a(kBlock), b(kBlock);
    for (;;) {
        // Any read error, an unequal count or differing bytes gives false; both files reaching
        // their end together in the same step means equal.
        const auto readA = readFully(first.get(), a.data(), kBlock);
        const auto readB = readFully(second.get(), b.data(), kBlock);
        if (readA < 0 || readA != readB ||
            std::memcmp(a.data(), b.data(), static_cast<std::size_t>(readA)) != 0)
            return false;
        if (readA == 0)
            return true;
    }
}

std::optional<std::pair<std::string, LocalFileIdentity>> DriveFileLocation::contentHash() const noexcept {
    try {
        // A file written to while it was hashed changes identity, so it yields none rather than a
        // hash paired with the wrong state.
        const auto before = identity();
        const FileDescriptor file(::openat(folder_.get(), name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!before || !file)
            return std::nullopt;
        auto hash = contentHashOfDescriptor(file.get());
        const auto after = identity();
        if (!hash || after != before)
            return std::nullopt;
        return std::pair(std::move(*hash), *after);
    } catch (...) {
        return std::nullopt;
    }
}

bool DriveFileLocation::setModificationTime(const std::string& name, std::int64_t seconds) const noexcept {
    // UTIME_OMIT leaves the access time as it is; the modification time gets whole seconds with
    // zero nanoseconds.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    return ::utimensat(folder_.get(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool matchesListing(const LocalFileIdentity& current, const JournalEntry& listedEntry,
                    const LocalFileIdentity& listed) noexcept {
    const auto seen = current.journalEntry();
    return seen.size == listedEntry.size && seen.mtime == listedEntry.mtime &&
           (listed == LocalFileIdentity{} || current == listed);
}

std::string temporarySiblingName(std::string_view purpose) {
    // A fresh UUID per call keeps concurrent writes in one folder apart; the ".tarnwick-" prefix
    // and ".part" suffix are what isDownloadLeftover matches for "download" and "decrypt".
    return ".tarnwick-" + std::string(purpose) + "-" + Uuid::generate().text() + ".part";
}

std::string siblingPath(std::string_view path, std::string_view name) {
    // Keeps the slash; a path with no slash gives `name` alone.
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1)) +
           std::string(name);
}

std::string conflictCopyName(std::string_view name, std::chrono::system_clock::time_point when, int attempt) {
    const auto dot = name.rfind('.');
    // Requiring dot > 0 treats a leading-dot name such as ".bashrc" as having no extension, so the
    // stamp follows the whole name.
    const bool hasExtension = dot != std::string_view::npos && dot > 0;
    const auto stem = hasExtension ? name.substr(0, dot) : name;
    const auto extension = hasExtension ? name.substr(dot) : std::string_view();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%S", &local);
    const std::string counter = attempt > 1 ? " " + std::to_string(attempt) : std::string();
    return std::string(stem) + " (conflicted copy " + stamp + counter + ")" + std::string(extension);
}

} // namespace tarnwick::SyncEngine
