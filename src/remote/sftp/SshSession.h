#pragma once

#include "platform/Error.h"
#include "remote/SyncRemoteClient.h"
#include "remote/sftp/HostKeyTrust.h"
#include "remote/sftp/SshLogin.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_SFTP LIBSSH2_SFTP;
struct addrinfo;

namespace tarnwick {

// What a command run on the server gave back.
struct SshCommandResult {
    int exitStatus = 0;
    // Standard output followed by whatever the command wrote to standard error.
    std::string output;
};

// One host on the way to the server: where it is and how to log in there.
struct SshHop {
    std::string host;
    std::int64_t port = 22;
    SshLogin login;
    // The name as the account gives it, when ~/.ssh/config made another of it; empty otherwise.
    std::string alias;
    // Whether ~/.ssh/config has a Host entry naming the account's host.
    bool namedInConfig = false;
};

// The way to the server: straight, or through one jump host (a direct-tcpip channel on the jump
// host's session carries the server's session).
struct SshRoute {
    SshHop target;
    std::optional<SshHop> jump;
};

class SshJumpTunnel;

struct SshSessionOptions {
    HostKeyFiles hostKeys;
    RemoteLimits limits;
    ChangedHostKey changedHostKey = ChangedHostKey::refuse;
    // A jump host's session carries no SFTP.
    bool openSftp = true;
};

// One SSH session in blocking mode with its SFTP subsystem: TCP connection (or a tunnel through a
// jump host), handshake, host-key check (see HostKeyTrust.h), login by password, key file or agent.
// One thread uses it at a time.
// Closing the session (destruction) closes the SFTP subsystem, the session and the socket.
// The connection is bounded by `limits`: the TCP connect time-out, and a time-out on every blocking call
// that gets no answer, after which the session is broken for good (see `failure`).
class SshSession {
public:
    // Connects, checks the host key and logs in; throws Error on any failure.
    SshSession(const SshRoute& route, const SshSessionOptions& options);
    // A password login straight to the host, trusting host keys from `knownHostsFile` only.
    SshSession(const std::string& host, std::int64_t port, const std::string& username,
               const std::string& password, const std::filesystem::path& knownHostsFile,
               const RemoteLimits& limits = {});
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // Runs one command through an "exec" channel without a terminal. Throws the libssh2 error when
    // the server refuses the channel or the command request (see sftp_errors::isSSHExecDenied), and
    // an error of domain "SSH output" when the output grows past `outputLimit` bytes.
    SshCommandResult runCommand(const std::string& command, std::size_t outputLimit = SIZE_MAX);

    LIBSSH2_SESSION* session() const noexcept { return session_; }
    int socketDescriptor() const noexcept { return socket_; }
    // How the session logged in ("password", "key ~/.ssh/id_ed25519", ...) and how its host key was
    // trusted, for the connection test to show.
    const std::string& loginMethod() const noexcept { return loginMethod_; }
    const std::string& hostKeyNote() const noexcept { return hostKeyNote_; }
    LIBSSH2_SFTP* sftp() const noexcept { return sftp_; }

    // The session's last libssh2 error as an Error; for SFTP protocol errors the server's status is
    // the underlying error. A time-out or a broken connection also marks the session as failed.
    Error lastError() const;

    // The error that broke the session (server stopped answering, connection lost), if any: nothing
    // more can be sent on it.
    const std::optional<Error>& failure() const noexcept { return failure_; }

    // Runs libssh2 calls so that all their requests are on their way before the first answer is
    // awaited: one round trip for them all. Each step is one call, repeated until it stops asking to
    // be called again; the server answers requests in the order sent. Returns each step's failure, or
    // none where it succeeded. A time-out or a broken connection throws the session's failure. A step
    // must not free anything an earlier one uses (the steps finish in order).
    std::vector<std::optional<Error>> inOneRoundTrip(const std::vector<std::function<int()>>& steps);

    // Sends a keepalive when the interval has passed since the last traffic; never fails (a dead
    // connection shows on the next request).
    void keepAlive() noexcept;

    // Gives the session up with `reason` as its failure: a transfer cut short mid-way leaves requests
    // and half-sent packets behind, after which a request could wait for an answer that never comes.
    // Nothing more is sent on it, and closing it does not wait.
    void abandon(const Error& reason) noexcept;

private:
    void openSocket(const SshHop& hop);
    int connectedSocket(const ::addrinfo* address) const;
    void handshake(const SshHop& hop, const HostKeyFiles& hostKeys);
    void authenticate(const std::string& username, const std::string& password);
    void openSftp();
    void close() noexcept;
    void awaitSocket();

    std::unique_ptr<SshJumpTunnel> tunnel_;
    int socket_ = -1;
    LIBSSH2_SESSION* session_ = nullptr;
    LIBSSH2_SFTP* sftp_ = nullptr;
    RemoteLimits limits_;
    mutable std::optional<Error> failure_;
    std::string loginMethod_ = "password";
    std::string hostKeyNote_;
};

} // namespace tarnwick
