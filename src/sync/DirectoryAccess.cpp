/*
 * Opens directories beneath a drive root without leaving it or following symbolic links, and wraps
 * descriptors and directory streams so they close themselves. openDirectoryBeneath asks the kernel
 * through openat2 with RESOLVE_BENEATH. When openat2 is unavailable or refused, it falls back to
 * walking each path component with openat. DirectoryStream takes over a FileDescriptor's
 * descriptor only when fdopendir succeeds. Its next() skips the dot entries and records whether
 * the listing ended with an error.
 */
#include "sync/DirectoryAccess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick {
namespace {

// O_DIRECTORY fails on anything that is not a directory, and O_NOFOLLOW fails when the last
// component is a symlink.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

int openat2Beneath(int rootDescriptor, const std::string& path) noexcept {
    open_how how{};
    how.flags = kDirectoryFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // RESOLVE_BENEATH refuses any resolution that leaves the root, through ".." or an absolute
    // path. RESOLVE_NO_SYMLINKS refuses links in every component, not only the last.
    return static_cast<int>(::syscall(SYS_openat2, rootDescriptor, path.c_str(), &how, sizeof how));
}

} // namespace

// Each component is opened without following a link; ".." is refused.
FileDescriptor openDirectoryBeneathStepwise(int rootDescriptor, std::string_view path) noexcept {
    try {
        // The root is duplicated so the caller's descriptor is never closed when current is
        // replaced.
        FileDescriptor current(::dup(rootDescriptor));
        while (current && !path.empty()) {
            const auto slash = path.find('/');
            const std::string component(path.substr(0, slash));
            // Consumes the component and its slash; the last component empties path, which ends
            // the loop.
            path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
            // Empty components from doubled or trailing slashes are skipped, and so is ".".
            if (component.empty() || component == ".")
                continue;
            if (component == "..") {
                // EXDEV is the error openat2 gives for an escape under RESOLVE_BENEATH, so callers
                // see the same errno on both paths.
                errno = EXDEV;
                return FileDescriptor();
            }
            // A failed openat yields an invalid descriptor, which ends the loop and is returned
            // with errno still set.
            current = FileDescriptor(::openat(current.get(), component.c_str(), kDirectoryFlags));
        }
        return current;
    } catch (...) {
        errno = ENOMEM;
        return FileDescriptor();
    }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        // The old descriptor is closed first, then the other's is taken, leaving other at -1 so
        // its destructor closes nothing.
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

FileDescriptor openDriveRoot(const std::filesystem::path& syncBase) noexcept {
    return FileDescriptor(::open(syncBase.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FileDescriptor openDirectoryBeneath(int rootDescriptor, std::string_view relativeDirectory) noexcept {
    try {
        const std::string path =
            relativeDirectory.empty() ? std::string(".") : std::string(relativeDirectory);
        const int descriptor = openat2Beneath(rootDescriptor, path);
        // Only ENOSYS and EPERM, where openat2 itself may be missing or blocked, fall back to the
        // stepwise walk. Other errors, such as an escape or a symlink, are returned as they are.
        if (descriptor >= 0 || (errno != ENOSYS && errno != EPERM))
            return FileDescriptor(descriptor);
        return openDirectoryBeneathStepwise(rootDescriptor, relativeDirectory);
    } catch (...) {
        errno = ENOMEM;
        return FileDescriptor();
    }
}

DirectoryStream::DirectoryStream(FileDescriptor directory) noexcept {
    if (!directory)
        return;
    const int descriptor = directory.get();
    stream_ = ::fdopendir(descriptor);
    // On success, closedir will close the descriptor, so the FileDescriptor must let it go. On
    // failure, the FileDescriptor still closes it.
    if (stream_ != nullptr)
        (void)directory.release();
}

DirectoryStream::~DirectoryStream() {
    if (stream_ != nullptr)
        ::closedir(stream_);
}

int DirectoryStream::descriptor() const noexcept {
    return stream_ != nullptr ? ::dirfd(stream_) : -1;
}

const dirent* DirectoryStream::next() noexcept {
    if (stream_ == nullptr)
        return nullptr;
    for (;;) {
        // errno is cleared because readdir returns nullptr both at the end and on error; only a
        // nonzero errno marks a failure.
        errno = 0;
        const dirent* entry = ::readdir(stream_);
        if (entry == nullptr) {
            failed_ = errno != 0;
            return nullptr;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            return entry;
    }
}

} // namespace tarnwick
