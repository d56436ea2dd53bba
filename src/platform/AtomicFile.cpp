#include "platform/AtomicFile.h"

#include "platform/Error.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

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
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0)
        throw posixError(errno, "create temporary file for " + target.string());
    try {
        if (::fchmod(descriptor, mode) != 0)
            throw posixError(errno, "chmod " + temporary);
        writeAll(descriptor, bytes, temporary);
        if (::fsync(descriptor) != 0)
            throw posixError(errno, "fsync " + temporary);
    } catch (...) {
        ::close(descriptor);
        ::unlink(temporary.c_str());
        throw;
    }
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
        std::ifstream stream(path, std::ios::binary);
        if (!stream)
            return std::nullopt;
        std::ostringstream content;
        content << stream.rdbuf();
        if (stream.bad())
            return std::nullopt;
        return std::move(content).str();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tarnwick
