/*
 * Moves each file of a batched download from its named pipe to its local file on a background
 * thread, cutting each at its listed size plus one byte. The constructor makes one FIFO per file,
 * opens both ends and starts carry. carry polls every open pipe together with an eventfd. finish
 * sets stopping_, signals the eventfd, joins the thread, then drains what is left before closing
 * every descriptor.
 */
#include "remote/ftps/BoundedDownloadPipes.h"

#include "platform/Error.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::ftps {

BoundedDownloadPipes::BoundedDownloadPipes(std::vector<File> files) : folder_("ftps-download") {
    // Non-blocking, so the write in finish never waits; the counter becoming readable is what
    // wakes the carrier's poll.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
        throw posixError(errno, "eventfd");
    // All entries exist before any pipe is opened, so on failure the catch can close every entry;
    // those not reached still hold -1 and are skipped by close.
    for (auto& file : files)
        files_.push_back({std::move(file)});
    try {
        for (std::size_t index = 0; index < files_.size(); ++index) {
            auto& carried = files_[index];
            const auto path = pipe(index);
            if (::mkfifo(path.c_str(), 0600) != 0)
                throw posixError(errno, "create " + path.string());
            // Open for reading without waiting for curl, so curl's open for writing never waits either.
            carried.pipe = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            carried.target =
                ::open(carried.file.localFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (carried.pipe < 0 || carried.target < 0)
                throw posixError(errno,
                                 "open " + (carried.pipe < 0 ? path : carried.file.localFile).string());
        }
    } catch (...) {
        for (auto& carried : files_)
            close(carried);
        ::close(wake_);
        throw;
    }
    // The thread starts only once every pipe and target is open, so carry always works on a fixed,
    // fully opened set.
    carrier_ = std::thread([this] { carry(); });
}

BoundedDownloadPipes::~BoundedDownloadPipes() {
    finish();
    ::close(wake_);
}

std::filesystem::path BoundedDownloadPipes::pipe(std::size_t index) const {
    return folder_.path() / std::to_string(index);
}

void BoundedDownloadPipes::finish() noexcept {
    // A second call, such as the destructor's after an explicit finish, finds the thread joined
    // and returns at once.
    if (!carrier_.joinable())
        return;
    stopping_ = true;
    const std::uint64_t one = 1;
    // Wakes the carrier from its blocking poll; it then sees stopping_ set and leaves its loop.
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    carrier_.join();
    for (auto& carried : files_) {
        // Drains each still-open pipe until a read reports no writer or the bound, or a
        // zero-timeout poll shows nothing more to read.
        while (carried.pipe >= 0 && carryFrom(carried)) {
            // A pipe still open after curl ended holds at most what is left in it.
            pollfd descriptor{carried.pipe, POLLIN, 0};
            if (::poll(&descriptor, 1, 0) <= 0)
                break;
        }
        close(carried);
    }
}

void BoundedDownloadPipes::carry() noexcept {
    while (!stopping_) {
        std::vector<pollfd> descriptors{{wake_, POLLIN, 0}};
        std::vector<Carried*> watched;
        for (auto& carried : files_)
            if (carried.pipe >= 0) {
                descriptors.push_back({carried.pipe, POLLIN, 0});
                watched.push_back(&carried);
            }
        // Descriptor 0 is the eventfd, so pipe descriptor index + 1 belongs to watched[index]; a
        // poll error other than EINTR ends the thread and leaves the pipes to finish.
        if (::poll(descriptors.data(), descriptors.size(), -1) < 0 && errno != EINTR)
            return;
        for (std::size_t index = 0; index < watched.size(); ++index)
            if (descriptors[index + 1].revents != 0 && !carryFrom(*watched[index]))
                close(*watched[index]);
    }
}

bool BoundedDownloadPipes::carryFrom(Carried& carried) noexcept {
    char buffer[65536];
    const ssize_t count = ::read(carried.pipe, buffer, sizeof buffer);
    // EAGAIN (nothing yet on the non-blocking pipe) and EINTR keep the pipe; any other read error
    // ends it.
    if (count < 0)
        return errno == EAGAIN || errno == EINTR;
    // No writer (any more): a pipe curl has not opened yet also reads as empty, but then poll never
    // wakes for it, and at the end there is nothing more to come.
    if (count == 0)
        return false;
    auto allowed = static_cast<std::int64_t>(count);
    if (carried.file.listedSize) {
        // Lets through at most one byte past the listed size. Example: listed 100, written 95,
        // read 10: allowed = min(10, 101 - 95) = 6, so 101 bytes land and pastListedSize is set,
        // since 95 + 10 > 100.
        allowed = std::min(allowed, *carried.file.listedSize + 1 - carried.written);
        carried.pastListedSize = carried.written + count > *carried.file.listedSize;
    }
    for (std::int64_t done = 0; done < allowed;) {
        const ssize_t put = ::write(carried.target, buffer + done, static_cast<std::size_t>(allowed - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += put;
    }
    carried.written += allowed;
    // False once past the bound, so the caller closes this file's pipe.
    return !carried.pastListedSize;
}

void BoundedDownloadPipes::close(Carried& carried) noexcept {
    if (carried.pipe >= 0)
        ::close(carried.pipe);
    if (carried.target >= 0)
        ::close(carried.target);
    carried.pipe = carried.target = -1;
}

} // namespace tarnwick::ftps
