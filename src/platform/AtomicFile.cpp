/*
 * Writes a file through a hidden temporary beside it that is filled, flushed and renamed over the
 * target, and reads a file whole into a string. Whenever writeFileAtomically fails, it unlinks the
 * temporary before rethrowing. After the rename it fsyncs the folder so the new name also lasts.
 */
#include "platform/AtomicFile.h"

#include "platform/Error.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

// write may take only part of the bytes, so the view is shortened by what was written and the rest
// is written again; an interrupted call is retried.
void writeAll(int descriptor, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw posixError(errno, "write " + path.string());
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

// Closes a descriptor however the reading ends.
struct DescriptorCloser {
    int descriptor;
    ~DescriptorCloser() {
        if (descriptor >= 0)
            ::close(descriptor);
    }
};

// Makes the rename itself durable; failure here loses nothing, so it is not reported.
void syncFolder(const std::filesystem::path& folder) noexcept {
    const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

} // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
    // The temporary sits in the target's own folder so the rename stays on one file system. For
    // a/b.json it is a/.b.json.XXXXXX, and mkostemp replaces the X's inside this string.
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0)
        throw posixError(errno, "create temporary file for " + target.string());
    try {
        if (::fchmod(descriptor, mode) != 0)
            throw posixError(errno, "chmod " + temporary);
        writeAll(descriptor, bytes, temporary);
        // Flushed before the rename so the new name never points at content that is still only in
        // memory.
        if (::fsync(descriptor) != 0)
            throw posixError(errno, "fsync " + temporary);
    } catch (...) {
        ::close(descriptor);
        ::unlink(temporary.c_str());
        throw;
    }
    // close can report a delayed write error, so it is checked on its own, and its errno is kept
    // before unlink can change it.
    if (::close(descriptor) != 0) {
        const int closeError = errno;
        ::unlink(temporary.c_str());
        throw posixError(closeError, "close " + temporary);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.c_str());
        throw posixError(renameError, "rename " + temporary);
    }
    syncFolder(target.parent_path());
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) noexcept {
    try {
        const DescriptorCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        if (file.descriptor < 0)
            return std::nullopt;
        // Sized from the start, so a large file (a journal of a million files) is read straight into
        // place; the loop still copes with a file that grows meanwhile.
        struct stat status {};
        std::string content;
        // For a 100-byte file the string starts at 100 bytes. Once it is full it grows to 65536
        // for the read that returns 0, and is then cut back to 100. A file whose size reads as 0
        // starts at 65536 the same way.
        if (::fstat(file.descriptor, &status) == 0 && status.st_size > 0)
            content.resize(static_cast<size_t>(status.st_size));
        size_t filled = 0;
        for (;;) {
            if (filled == content.size())
                content.resize(std::max<size_t>(content.size() * 2, 1 << 16));
            const ssize_t count = ::read(file.descriptor, content.data() + filled, content.size() - filled);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return std::nullopt;
            if (count == 0) {
                content.resize(filled);
                return content;
            }
            filled += static_cast<size_t>(count);
        }
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tarnwick
