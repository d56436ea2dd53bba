#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

typedef struct _LIBSSH2_CHANNEL LIBSSH2_CHANNEL;

namespace tarnwick {

class SshSession;
struct SshHop;
struct SshSessionOptions;

// A session on a jump host with one direct-tcpip channel to the server, handed over as a local socket:
// the server's own session runs over that socket, and a thread of this tunnel carries the bytes
// between it and the channel. The jump host's key is checked and its login made as for any server.
// Ends (joining its thread) at destruction, or when either side closes.
class SshJumpTunnel {
public:
    // Connects and logs in to the jump host and opens the channel; throws Error on any failure.
    SshJumpTunnel(const SshHop& jump, const std::string& targetHost, std::int64_t targetPort,
                  const SshSessionOptions& options);
    ~SshJumpTunnel();
    SshJumpTunnel(const SshJumpTunnel&) = delete;
    SshJumpTunnel& operator=(const SshJumpTunnel&) = delete;

    // The socket the server's session uses; the caller owns and closes it. Called once.
    int takeLocalEnd() noexcept;

private:
    void carry() noexcept;
    bool pump(char* buffer, std::size_t size, std::string& toSocket, std::string& toChannel,
              bool& channelEnded);

    std::unique_ptr<SshSession> jump_;
    LIBSSH2_CHANNEL* channel_ = nullptr;
    int localEnd_ = -1;  // handed to the server's session
    int tunnelEnd_ = -1; // the carrying thread's side
    int stopPipe_[2] = {-1, -1};
    std::thread carrier_;
};

} // namespace tarnwick
