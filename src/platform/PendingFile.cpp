/*
 * Writes a file through a temporary sibling. The constructor creates it with mkostemp and sets its
 * mode, write appends all the bytes, and commit fsyncs, closes and renames it over the target
 * before syncing the folder. Until commit takes the descriptor, the destructor closes and unlinks
 * the temporary; a commit failure after that point unlinks it there.
 */
#include "platform/PendingFile.h"

#include "platform/Error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

std::filesystem::path folderOf(const std::filesystem::path& target) {
    // A bare file name lives in the current folder, hence ".".
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

void syncFolder(const std::filesystem::path& folder) noexcept {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor); // makes the rename durable; a failure here loses nothing
        ::close(descriptor);
    }
}

} // namespace

PendingFile::PendingFile(const std::filesystem::path& target, unsigned mode) : target_(target) {
    // e.g. target data/a.json gives data/.a.json.XXXXXX; mkostemp replaces the X's in place, which
    // is why the pattern then serves as the temporary name.
    std::string pattern = (folderOf(target) / ("." + target.filename().string() + ".XXXXXX")).string();
    descriptor_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor_ < 0)
        throw posixError(errno, "create temporary file for " + target.string());
    temporary_ = pattern;
    if (::fchmod(descriptor_, mode) != 0) {
        // errno is saved before close and unlink can overwrite it.
        const int chmodError = errno;
        ::close(descriptor_);
        ::unlink(temporary_.c_str());
        throw posixError(chmodError, "chmod " + temporary_.string());
    }
}

PendingFile::~PendingFile() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        ::unlink(temporary_.c_str());
    }
}

void PendingFile::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw posixError(errno, "write " + temporary_.string());
        // A short write is continued from where it stopped.
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
}

void PendingFile::commit() {
    if (::fsync(descriptor_) != 0)
        throw posixError(errno, "fsync " + temporary_.string());
    const int descriptor = descriptor_;
    // Cleared before close so the destructor never closes or unlinks again, whether commit throws
    // or not.
    descriptor_ = -1;
    if (::close(descriptor) != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int failure = errno;
        ::unlink(temporary_.c_str());
        throw posixError(failure, "replace " + target_.string());
    }
    syncFolder(folderOf(target_));
}

} // namespace tarnwick
