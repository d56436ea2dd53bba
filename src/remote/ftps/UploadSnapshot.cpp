#include "remote/ftps/UploadSnapshot.h"

#include "platform/Error.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::ftps {
namespace {

constexpr int kPipeBytes = 1 << 20;
constexpr int kStopCheckMilliseconds = 200;

void closeIfOpen(int& descriptor) noexcept {
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

// Writes all of `bytes` unless `stop` is set first; false when the pipe fails or the feed stops.
bool writeAll(int descriptor, const char* bytes, std::size_t count, const std::atomic<bool>& stop) noexcept {
    while (count > 0) {
        if (stop)
            return false;
        const auto written = ::write(descriptor, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= static_cast<std::size_t>(written);
        } else if (errno == EAGAIN) {
            pollfd waiting{descriptor, POLLOUT, 0};
            ::poll(&waiting, 1, kStopCheckMilliseconds);
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace

std::int64_t UploadSnapshot::sizeOf(const std::filesystem::path& localFile) {
    struct stat status {};
    if (::stat(localFile.c_str(), &status) != 0)
        throw posixError(errno, "stat " + localFile.string());
    return status.st_size;
}

UploadSnapshot::UploadSnapshot(const std::filesystem::path& localFile, std::int64_t size, Pipe pipe)
    : size_(size) {
    file_ = ::open(localFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (file_ < 0)
        throw posixError(errno, "open " + localFile.string());
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        const int error = errno;
        closeIfOpen(file_);
        throw posixError(error, "pipe for an upload");
    }
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    if (pipe == Pipe::large)
        ::fcntl(writeEnd_, F_SETPIPE_SZ, kPipeBytes); // larger writes when allowed; the default works too
    ::fcntl(writeEnd_, F_SETFL, ::fcntl(writeEnd_, F_GETFL) | O_NONBLOCK);
    path_ = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(readEnd_);
    feeder_ = std::thread([this] { feed(); });
}

UploadSnapshot::~UploadSnapshot() {
    stop_ = true;
    feeder_.join();
    closeIfOpen(writeEnd_);
    closeIfOpen(readEnd_);
    closeIfOpen(file_);
}

// Ends the pipe after `size_` bytes or at the file's end, whichever comes first: curl then sees the
// end of its upload. Our own read end keeps the pipe open until curl has opened it.
void UploadSnapshot::feed() noexcept {
    std::array<char, 64 * 1024> buffer{};
    std::int64_t remaining = size_;
    while (remaining > 0 && !stop_) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(remaining, buffer.size()));
        const auto got = ::read(file_, buffer.data(), wanted);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || !writeAll(writeEnd_, buffer.data(), static_cast<std::size_t>(got), stop_))
            break;
        remaining -= got;
    }
    closeIfOpen(writeEnd_);
}

} // namespace tarnwick::ftps
