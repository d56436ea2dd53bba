#include "remote/sftp/SshJumpTunnel.h"

#include "config/FPLog.h"
#include "remote/sftp/SshLoginErrors.h"
#include "remote/sftp/SshSession.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <libssh2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick {
namespace {

// Bytes held in each direction before the carrier waits for the other side to take them.
constexpr std::size_t kHeldBytes = 256 * 1024;

std::string hopName(const SshHop& hop) {
    return hop.login.username + "@" + hop.host + ":" + std::to_string(hop.port);
}

void closeQuietly(int& fd) noexcept {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

SshJumpTunnel::SshJumpTunnel(const SshHop& jump, const std::string& targetHost, std::int64_t targetPort,
                             const SshSessionOptions& options) {
    auto jumpOptions = options;
    jumpOptions.openSftp = false;
    try {
        jump_ = std::make_unique<SshSession>(SshRoute{jump, std::nullopt}, jumpOptions);
    } catch (const Error& error) {
        throw sftp_errors::jumpLoginRefused(hopName(jump), error);
    }
    FPLog::write("SFTP jump host " + hopName(jump) + ": logged in with " + jump_->loginMethod() +
                 "; opening a channel to " + targetHost + ":" + std::to_string(targetPort));
    channel_ = libssh2_channel_direct_tcpip_ex(jump_->session(), targetHost.c_str(),
                                               static_cast<int>(targetPort), "127.0.0.1", 22);
    if (channel_ == nullptr) {
        const auto cause = jump_->lastError();
        throw Error(cause.domain(), cause.code(),
                    "The jump host " + hopName(jump) + " could not reach " + targetHost + ":" +
                        std::to_string(targetPort) + ": " + cause.message(),
                    cause);
    }
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        const int saved = errno;
        closeQuietly(ends[0]);
        closeQuietly(ends[1]);
        libssh2_channel_free(channel_);
        throw posixError(saved, "Could not make the tunnel through the jump host");
    }
    localEnd_ = ends[0];
    tunnelEnd_ = ends[1];
    ::fcntl(tunnelEnd_, F_SETFL, ::fcntl(tunnelEnd_, F_GETFL) | O_NONBLOCK);
    // From here on only the carrier uses the jump host's session.
    libssh2_session_set_blocking(jump_->session(), 0);
    carrier_ = std::thread([this] { carry(); });
}

SshJumpTunnel::~SshJumpTunnel() {
    if (carrier_.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const auto written = ::write(stopPipe_[1], &stop, 1);
        carrier_.join();
    }
    closeQuietly(localEnd_);
    closeQuietly(tunnelEnd_);
    closeQuietly(stopPipe_[0]);
    closeQuietly(stopPipe_[1]);
    // jump_ closes the channel's session (and with it the channel) as it goes.
}

int SshJumpTunnel::takeLocalEnd() noexcept {
    const int fd = localEnd_;
    localEnd_ = -1;
    return fd;
}

// One round of moving bytes each way as far as both sides take them without waiting. Returns false
// when the tunnel is over (either side closed or failed).
bool SshJumpTunnel::pump(char* buffer, std::size_t size, std::string& toSocket, std::string& toChannel,
                         bool& channelEnded) {
    if (!channelEnded && toSocket.size() < kHeldBytes) {
        const auto count = libssh2_channel_read(channel_, buffer, size);
        if (count > 0)
            toSocket.append(buffer, static_cast<std::size_t>(count));
        else if (count == 0 && libssh2_channel_eof(channel_))
            channelEnded = true;
        else if (count < 0 && count != LIBSSH2_ERROR_EAGAIN)
            return false;
    }
    if (!toSocket.empty()) {
        const auto sent = ::send(tunnelEnd_, toSocket.data(), toSocket.size(), MSG_NOSIGNAL);
        if (sent > 0)
            toSocket.erase(0, static_cast<std::size_t>(sent));
        else if (sent < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
    if (channelEnded && toSocket.empty())
        return false;
    if (toChannel.size() < kHeldBytes) {
        const auto count = ::recv(tunnelEnd_, buffer, size, 0);
        if (count > 0)
            toChannel.append(buffer, static_cast<std::size_t>(count));
        else if (count == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
    }
    if (!toChannel.empty()) {
        const auto written = libssh2_channel_write(channel_, toChannel.data(), toChannel.size());
        if (written > 0)
            toChannel.erase(0, static_cast<std::size_t>(written));
        else if (written < 0 && written != LIBSSH2_ERROR_EAGAIN)
            return false;
    }
    return true;
}

void SshJumpTunnel::carry() noexcept {
    std::array<char, 32 * 1024> buffer{};
    std::string toSocket, toChannel;
    bool channelEnded = false;
    auto* session = jump_->session();
    for (;;) {
        if (!pump(buffer.data(), buffer.size(), toSocket, toChannel, channelEnded))
            break;
        const int directions = libssh2_session_block_directions(session);
        std::array<pollfd, 3> waited{};
        waited[0] = {jump_->socketDescriptor(), 0, 0};
        if (toSocket.size() < kHeldBytes || (directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0)
            waited[0].events |= POLLIN;
        if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0)
            waited[0].events |= POLLOUT;
        waited[1] = {tunnelEnd_, 0, 0};
        if (toChannel.size() < kHeldBytes)
            waited[1].events |= POLLIN;
        if (!toSocket.empty())
            waited[1].events |= POLLOUT;
        waited[2] = {stopPipe_[0], POLLIN, 0};
        int secondsToKeepalive = 30;
        libssh2_keepalive_send(session, &secondsToKeepalive);
        const int ready = ::poll(waited.data(), waited.size(), std::max(1, secondsToKeepalive) * 1000);
        if (ready < 0 && errno != EINTR)
            break;
        if ((waited[2].revents & POLLIN) != 0)
            break;
    }
    // The server's session sees the end of its socket and fails its next request.
    ::shutdown(tunnelEnd_, SHUT_RDWR);
    libssh2_channel_free(channel_);
    channel_ = nullptr;
}

} // namespace tarnwick
