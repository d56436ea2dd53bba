/*
 * Reads, writes and checks the hidden marker file at a drive's root, which holds a random drive
 * identity and, optionally, the owning account. markerIn and uuidIn parse it and accept only lines
 * that parse as UUIDs. placeMarker writes a uniquely named partial file and then links or renames
 * it into place. ensureDriveIdentity reads the marker, writes one when needed and reads it back.
 * RunDrive records the root's device, inode and identity at the start of a run, so
 * confirmStillMounted can later compare all three against a fresh open of the same path.
 */
#include "sync/DriveIdentity.h"

#include "platform/Error.h"
#include "platform/Uuid.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::SyncEngine {
namespace {

// One read of at most this many bytes takes the marker; anything beyond it is never looked at.
constexpr std::size_t kMarkerBytesRead = 128;

// Trailing carriage returns and spaces are dropped, so a marker saved with CRLF line ends still
// parses; the returned text is the parsed UUID's own text, not the input.
std::optional<std::string> uuidIn(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    const auto identity = Uuid::parse(text);
    return identity ? std::optional(identity->text()) : std::nullopt;
}

// The identity line, then an optional account line; anything after a damaged account line is no marker.
std::optional<DriveMarker> markerIn(const std::string& text) {
    const auto firstEnd = text.find('\n');
    auto identity = uuidIn(text.substr(0, firstEnd));
    if (!identity)
        return std::nullopt;
    DriveMarker marker{std::move(*identity), std::nullopt};
    if (firstEnd == std::string::npos)
        return marker;
    // Example: "A\nB\n" leaves rest "B\n"; the second newline is found, only line-end bytes follow
    // it, so rest becomes "B" and is parsed as the account. "A\n" leaves an empty rest and gives a
    // marker with no account.
    auto rest = text.substr(firstEnd + 1);
    if (const auto end = rest.find('\n'); end != std::string::npos) {
        // Only CR, LF and spaces may follow the account line's newline.
        if (rest.find_first_not_of("\r\n ", end) != std::string::npos)
            return std::nullopt;
        rest.erase(end);
    }
    if (rest.find_first_not_of("\r ") == std::string::npos)
        return marker;
    marker.account = uuidIn(rest);
    // An account line that is not a UUID rejects the whole marker rather than just dropping the
    // account.
    return marker.account ? std::optional(marker) : std::nullopt;
}

// The identity is written as given and the account in its Uuid text form, each line ending in a
// newline; without an account the marker is the identity line alone.
std::string markerText(const std::string& identity, const std::optional<Uuid>& account) {
    return identity + "\n" + (account ? account->text() + "\n" : std::string());
}

// Short writes continue from where they stopped and EINTR retries; a zero-byte write counts as
// failure, so the loop cannot spin.
bool writeAll(int descriptor, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto result = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;
        written += static_cast<std::size_t>(result);
    }
    return true;
}

// Writes the marker under a name of its own and links it into place, so no reader ever sees a half
// marker and two processes marking one drive agree on the first one linked (fuse2fs refuses rename flags,
// a hard link works everywhere).
// With `replace`, renames over the existing marker instead (a plain rename works on fuse2fs too).
void placeMarker(int root, const std::string& text, bool replace = false) {
    // The random part keeps concurrent writers from sharing one partial file, and O_EXCL makes a
    // clash fail instead of overwriting.
    const std::string partial = std::string(kDriveMarkerName) + "." + Uuid::generate().text() + ".part";
    const FileDescriptor file(::openat(root, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file)
        throw posixError(errno, "Cannot write the drive's identity marker");
    // fsync runs before the name is placed, so the marker name only appears once the content has
    // been flushed.
    const bool written = writeAll(file.get(), text) && ::fsync(file.get()) == 0;
    const bool placed = replace ? ::renameat(root, partial.c_str(), root, kDriveMarkerName) == 0
                                : ::linkat(root, partial.c_str(), root, kDriveMarkerName, 0) == 0;
    // errno is read right here, before unlinkat below can overwrite it.
    const int linkError = written && !placed ? errno : 0;
    const int savedErrno = errno;
    ::unlinkat(root, partial.c_str(), 0);
    if (!written)
        throw posixError(savedErrno, "Cannot write the drive's identity marker");
    // EEXIST means another marker was linked first; it is not an error, and ensureDriveIdentity's
    // read-back returns whichever marker won.
    if (linkError != 0 && linkError != EEXIST)
        throw posixError(linkError, "Cannot place the drive's identity marker");
}

// The pair identifies the root directory's file system and inode; a different mount at the same
// path gives a different pair.
std::pair<std::uint64_t, std::uint64_t> deviceAndInode(int descriptor, const std::filesystem::path& path) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        throw posixError(errno, "Cannot examine the drive folder " + path.string());
    return {status.st_dev, status.st_ino};
}

Error anotherAccountsDrive(const std::filesystem::path& path, const std::string& owner) {
    return Error(kAppErrorDomain, 7,
                 "The drive at " + path.string() + " belongs to another account (" + owner +
                     "). Nothing was changed on the drive or the server; mount the drive of the account in "
                     "use and sync again.");
}

Error driveChanged(const std::filesystem::path& path, const std::string& what) {
    return Error(kAppErrorDomain, 7,
                 "The drive at " + path.string() + " " + what +
                     " during the sync. Nothing more was changed; mount the drive and sync again.");
}

} // namespace

// O_NOFOLLOW makes a symbolic link in the marker's place read as no marker; a missing file, a
// failed or empty read and any exception all give none.
std::optional<DriveMarker> readDriveMarker(int rootDescriptor) noexcept {
    try {
        const FileDescriptor file(
            ::openat(rootDescriptor, kDriveMarkerName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!file)
            return std::nullopt;
        char buffer[kMarkerBytesRead];
        const auto length = ::read(file.get(), buffer, sizeof buffer);
        if (length <= 0)
            return std::nullopt;
        return markerIn(std::string(buffer, static_cast<std::size_t>(length)));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> readDriveIdentity(int rootDescriptor) noexcept {
    auto marker = readDriveMarker(rootDescriptor);
    return marker ? std::optional(std::move(marker->identity)) : std::nullopt;
}

std::string ensureDriveIdentity(const std::filesystem::path& driveRoot, const std::optional<Uuid>& account) {
    const FileDescriptor root = openDriveRoot(driveRoot);
    if (!root)
        throw posixError(errno, "Cannot open the drive folder " + driveRoot.string());
    if (auto existing = readDriveMarker(root.get())) {
        // Nothing is written when there is no account to record or the marker already names it.
        if (!account || existing->account == account->text())
            return existing->identity;
        // A marker naming a different account is left untouched.
        if (existing->account)
            throw anotherAccountsDrive(driveRoot, *existing->account);
        // Reached only for a marker without an account: it is rewritten with the same identity
        // plus the account and renamed over the old one.
        placeMarker(root.get(), markerText(existing->identity, account), true);
    } else {
        // A marker that is there but unreadable or damaged is replaced: it names no drive any more.
        ::unlinkat(root.get(), kDriveMarkerName, 0);
        placeMarker(root.get(), markerText(Uuid::generate().text(), account));
    }
    // The read-back must show the requested account too; anything else ends in the error below.
    if (auto placed = readDriveMarker(root.get()); placed && (!account || placed->account == account->text()))
        return placed->identity;
    throw Error(kAppErrorDomain, 7,
                "The drive's identity marker at " + driveRoot.string() + " cannot be read.");
}

RunDrive::RunDrive(std::filesystem::path driveRoot, const Uuid& account)
    : path_(std::move(driveRoot)), root_(openDriveRoot(path_)) {
    if (!root_)
        throw posixError(errno, "Cannot open the drive folder " + path_.string());
    // Taken once here; confirmStillMounted compares fresh values against these.
    std::tie(device_, inode_) = deviceAndInode(root_.get(), path_);
    const auto marker = readDriveMarker(root_.get());
    // A marker without an account, or no marker at all, is accepted for any account; only an
    // explicitly different account stops the run.
    if (marker && marker->account && marker->account != account.text())
        throw anotherAccountsDrive(path_, *marker->account);
    if (marker)
        identity_ = marker->identity;
}

void RunDrive::confirmStillMounted() const {
    // Opening the path again, rather than using root_, is what shows whether the path still
    // reaches the same root.
    const FileDescriptor now = openDriveRoot(path_);
    if (!now)
        throw driveChanged(path_, "disappeared");
    struct stat held {};
    // A failed fstat on the descriptor held since the start is reported as a detach.
    if (::fstat(root_.get(), &held) != 0)
        throw driveChanged(path_, "was detached");
    if (deviceAndInode(now.get(), path_) != std::pair{device_, inode_})
        throw driveChanged(path_, "was unmounted or replaced by another drive");
    // An unmarked drive passes only while it stays unmarked, since an empty identity compares
    // equal only to an empty one.
    if (readDriveIdentity(now.get()) != identity_)
        throw driveChanged(path_, "changed its identity");
}

} // namespace tarnwick::SyncEngine
