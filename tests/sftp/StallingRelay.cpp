/*
 * Runs a TCP relay on the loopback address that serves one connection at a time, and whose
 * server-to-client direction the test can cut or slow while it runs. The constructor binds a port
 * the kernel picks and starts a thread in run. run polls the listener and hands each accepted
 * client to relay. relay connects to the target port and forwards until a side closes, a call
 * fails, or stopping_ is set. bytesPerTick_ is read afresh on each loop, so goSilent and trickle
 * called from the test thread take effect within one poll wait.
 */
#include "StallingRelay.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {

// One refill period for the byte allowance; trickle divides a per-second rate by 10 to match it.
constexpr auto kTick = std::chrono::milliseconds(100);

sockaddr_in loopback(std::int64_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE; the loop continues after partial sends until every byte is written.
        const auto sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

StallingRelay::StallingRelay(std::int64_t targetPort) : targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back into port_.
    auto address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the relay could not listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

StallingRelay::~StallingRelay() {
    // The thread is joined before the listener is closed, because run is still polling it until it
    // sees stopping_.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

void StallingRelay::run() noexcept {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms wait bounds how long a stop request goes unnoticed while no one connects.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            // relay blocks until its connection ends, so a second client waits in the listen
            // backlog until then.
            relay(client);
            ::close(client);
        }
    }
}

void StallingRelay::relay(int client) noexcept {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = loopback(targetPort_);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (server >= 0)
            ::close(server);
        return;
    }
    std::string towardsClient;
    auto nextTick = std::chrono::steady_clock::now();
    // The allowance is reset to perTick at each tick, not added to, so unused bytes do not build
    // up. With trickle(1000), perTick is 100, and at most 100 bytes go out per 100 ms.
    std::int64_t allowance = 0;
    char buffer[16384];
    while (!stopping_) {
        const auto perTick = bytesPerTick_.load();
        if (std::chrono::steady_clock::now() >= nextTick) {
            nextTick += kTick;
            allowance = perTick;
        }
        pollfd fds[2] = {{client, POLLIN, 0},
                         {server, static_cast<short>(towardsClient.size() < 1 << 20 ? POLLIN : 0), 0}};
        if (::poll(fds, 2, 20) < 0)
            break;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const auto count = ::recv(client, buffer, sizeof buffer, 0);
            // When silent (perTick 0), bytes from the client are read and dropped, so the
            // connection stays open but the server hears nothing more.
            if (count <= 0 || (perTick != 0 && !sendAll(server, buffer, static_cast<std::size_t>(count))))
                break;
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const auto count = ::recv(server, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            towardsClient.append(buffer, static_cast<std::size_t>(count));
        }
        std::size_t passing = towardsClient.size();
        // A negative perTick (-1, no limit) passes the whole buffer; with 0, passing is 0 and the
        // bytes stay buffered.
        if (perTick >= 0)
            passing = std::min<std::size_t>(passing,
                                            static_cast<std::size_t>(std::max<std::int64_t>(allowance, 0)));
        if (passing > 0) {
            if (!sendAll(client, towardsClient.data(), passing))
                break;
            towardsClient.erase(0, passing);
            if (perTick >= 0)
                allowance -= static_cast<std::int64_t>(passing);
        }
    }
    ::close(server);
}

} // namespace tarnwick::test
