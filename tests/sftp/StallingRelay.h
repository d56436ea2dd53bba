#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace tarnwick::test {

// A TCP relay on 127.0.0.1 in front of a real server, to show the client a server that stops
// answering or sends a slow drip without touching the shared server's processes. Serves one
// connection at a time, forwarding both ways until told otherwise.
class StallingRelay {
public:
    explicit StallingRelay(std::int64_t targetPort);
    ~StallingRelay();
    StallingRelay(const StallingRelay&) = delete;
    StallingRelay& operator=(const StallingRelay&) = delete;

    std::int64_t port() const noexcept { return port_; }
    // From now on nothing more reaches the client (the connection stays open).
    void goSilent() noexcept { bytesPerTick_ = 0; }
    // From now on the server's bytes reach the client at most `bytesPerSecond` a second.
    void trickle(std::int64_t bytesPerSecond) noexcept { bytesPerTick_ = bytesPerSecond / 10; }

private:
    void run() noexcept;
    void relay(int client) noexcept;

    std::int64_t targetPort_;
    int listener_ = -1;
    std::int64_t port_ = 0;
    // Bytes from the server passed on per 100 ms; -1 = no limit.
    std::atomic<std::int64_t> bytesPerTick_{-1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace tarnwick::test
