/*
 * Opens one SSH connection and keeps it usable for blocking libssh2 calls. The connection is
 * either a TCP socket this code opens itself or the local end of a jump tunnel. The constructor
 * runs the steps in a fixed order: socket, handshake, host-key check, login, optional SFTP, and
 * then keepalives. Any failure along the way releases what was built so far. lastError and
 * awaitSocket record the first transport failure in failure_ and switch the session to
 * non-blocking, so that later sends and close() do not wait out the time-out again. inOneRoundTrip
 * runs steps in non-blocking mode and polls the socket between them, which puts several requests
 * on the wire before any answer is read.
 */
#include "remote/sftp/SshSession.h"

#include "config/FPLog.h"
#include "remote/RemoteErrors.h"
#include "remote/sftp/HostKeyTrust.h"
#include "remote/sftp/SftpErrors.h"
#include "remote/sftp/SshJumpTunnel.h"
#include "remote/sftp/SshLibrary.h"
#include "remote/sftp/SshLoginErrors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick {
namespace {

// Owns the getaddrinfo result, so the list is freed on every way out of openSocket, including each
// throw.
struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first != nullptr)
            freeaddrinfo(first);
    }
};

// Turns on TCP keepalives so that a peer that vanished without a word is noticed by the kernel even
// while no request is outstanding.
void enableTcpKeepalive(int fd, std::chrono::seconds interval) noexcept {
    const int on = 1;
    // The interval is clamped to at least one second, so 0 becomes 1. With an interval of 30 s and
    // four probes, a silent peer is given up after about 30 s idle plus 4 × 30 s of unanswered
    // probes, roughly 150 s.
    const int seconds = static_cast<int>(std::max<std::int64_t>(1, interval.count()));
    const int probes = 4;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// Requests sent together (a close and a mode change, a rename and a look) go out as small writes; with
// Nagle's algorithm each after the first waited for the server's delayed acknowledgement (40 ms on
// Linux, a whole round trip on a real network).
void disableNagle(int fd) noexcept {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Connects with a time-out: a non-blocking connect, waited for with poll.
bool connectWithin(int fd, const addrinfo* address, std::chrono::milliseconds timeout) {
    // The original flags are kept so that, on success, the socket goes back to blocking mode for
    // the libssh2 session that will use it.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect. Any other errno is an
        // immediate failure and is left in errno for the caller's message.
        if (errno != EINPROGRESS)
            return false;
        pollfd waited{fd, POLLOUT, 0};
        int ready = 0;
        // An interrupted poll starts over with the full time-out, so signals can stretch the total
        // wait.
        do
            ready = ::poll(&waited, 1, static_cast<int>(timeout.count()));
        while (ready < 0 && errno == EINTR);
        // Zero ready descriptors means the time-out passed. ETIMEDOUT is stored so that the
        // posixError built in openSocket names it.
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        // A writable socket only means the connect attempt finished. SO_ERROR tells whether it
        // succeeded, and its code replaces errno when it did not.
        int error = 0;
        socklen_t length = sizeof error;
        if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return false;
        if (error != 0) {
            errno = error;
            return false;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return true;
}

// A name without a dot that does not resolve is most likely meant as a ~/.ssh/config alias.
bool looksLikeAnAlias(const std::string& host) noexcept {
    // For example, "nas" counts as an alias. "nas.example" and "::1" do not.
    return host.find('.') == std::string::npos && host.find(':') == std::string::npos;
}

// These codes leave the transport unusable, and lastError turns them into the session's failure.
// Other codes, such as a refused login or an SFTP status, leave the session open for further
// requests.
bool breaksTheSession(int code) noexcept {
    return code == LIBSSH2_ERROR_TIMEOUT || code == LIBSSH2_ERROR_SOCKET_TIMEOUT ||
           code == LIBSSH2_ERROR_SOCKET_SEND || code == LIBSSH2_ERROR_SOCKET_RECV ||
           code == LIBSSH2_ERROR_SOCKET_DISCONNECT || code == LIBSSH2_ERROR_BAD_SOCKET;
}

// A command killed by a signal reports exit status 0; it did not succeed.
bool killedBySignal(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel) {
    char* signal = nullptr;
    libssh2_channel_get_exit_signal(channel, &signal, nullptr, nullptr, nullptr, nullptr, nullptr);
    const bool killed = signal != nullptr;
    libssh2_free(session, signal);
    return killed;
}

} // namespace

// The constructor runs from an empty state: socket_ is -1 and session_ and sftp_ are null. A throw
// from any step reaches the catch, because the destructor does not run for an object whose
// constructor did not finish.
SshSession::SshSession(const SshRoute& route, const SshSessionOptions& options) : limits_(options.limits) {
    initializeSshLibrary();
    const auto& target = route.target;
    try {
        if (route.jump) {
            tunnel_ = std::make_unique<SshJumpTunnel>(*route.jump, target.host, target.port, options);
            // The tunnel's local end becomes socket_. The tunnel itself stays in tunnel_ because
            // it carries this session's traffic.
            socket_ = tunnel_->takeLocalEnd();
        } else {
            openSocket(target);
        }
        // The handshake receives the host-key files so it can prefer key types already known for
        // this host. verifyHostKey then checks the key against them.
        handshake(target, options.hostKeys);
        hostKeyNote_ =
            verifyHostKey(session_, target.host, target.port, options.hostKeys, options.changedHostKey);
        // The note returned by verifyHostKey is kept for hostKeyNote().
        FPLog::write("SFTP TCP ok, authenticating ...");
        // Only the plain-password case uses authenticate, and it keeps the default loginMethod_ of
        // "password". Every other combination goes to logIn, whose returned description is stored.
        const auto& login = target.login;
        // A login by password alone is the one it always was.
        if (!login.useAgent && login.keys.empty() && login.password)
            authenticate(login.username, *login.password);
        else
            loginMethod_ = logIn(session_, login, target.host);
        FPLog::write("SFTP logged in with " + loginMethod_);
        if (options.openSftp)
            openSftp();
        // Only now: libssh2 sends due keepalives while it waits, which would break a key exchange.
        libssh2_keepalive_config(session_, 0, static_cast<unsigned>(limits_.keepaliveInterval.count()));
    } catch (...) {
        // close() frees whatever the failed step left half built, and the original exception is
        // then rethrown unchanged.
        close();
        throw;
    }
}

namespace {

// Builds a direct route with no jump host, carrying only the username and password.
SshRoute passwordRoute(const std::string& host, std::int64_t port, const std::string& username,
                       const std::string& password) {
    SshRoute route;
    route.target.host = host;
    route.target.port = port;
    route.target.login.username = username;
    route.target.login.password = password;
    return route;
}

} // namespace

// Delegates with the known-hosts file as the only host-key source. Every other option keeps its
// default: a changed host key is refused and SFTP is opened.
SshSession::SshSession(const std::string& host, std::int64_t port, const std::string& username,
                       const std::string& password, const std::filesystem::path& knownHostsFile,
                       const RemoteLimits& limits)
    : SshSession(passwordRoute(host, port, username, password),
                 SshSessionOptions{{knownHostsFile, {}}, limits}) {}

SshSession::~SshSession() {
    close();
}

// The port must be in 1..65535. For example, 0 or 70000 throws invalidHostOrPort before any
// lookup.
void SshSession::openSocket(const SshHop& hop) {
    const auto& host = hop.host;
    const auto port = hop.port;
    if (host.empty() || port < 1 || port > 65535)
        throw remote_errors::invalidHostOrPort();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddressList addresses;
    const int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses.first);
    // The alias error is chosen only when all four conditions hold: the lookup failed, the name is
    // not in ~/.ssh/config, it has no dot or colon, and the failure is EAI_NONAME or EAI_AGAIN.
    // Any other failed lookup gets the generic message.
    if (status != 0 && !hop.namedInConfig && looksLikeAnAlias(host) &&
        (status == EAI_NONAME || status == EAI_AGAIN))
        throw sftp_errors::unknownHostAlias(host, gai_strerror(status));
    if (status != 0)
        throw Error("SFTP", status, "The server " + host + " could not be found: " + gai_strerror(status));
    // A negative result means no address connected, and errno still holds the last attempt's
    // reason.
    socket_ = connectedSocket(addresses.first);
    if (socket_ < 0)
        throw posixError(errno, "Could not connect to " + host + ":" + std::to_string(port));
    enableTcpKeepalive(socket_, limits_.keepaliveInterval);
    disableNagle(socket_);
}

int SshSession::connectedSocket(const addrinfo* address) const {
    // Addresses are tried in resolver order, each with the full connectTimeout. With two
    // unreachable addresses and a 10 s time-out, this can take about 20 s.
    for (; address != nullptr; address = address->ai_next) {
        const int fd =
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0)
            continue;
        if (connectWithin(fd, address, limits_.connectTimeout))
            return fd;
        // ::close may change errno, so the connect failure is saved across it for the caller's
        // message.
        const int savedErrno = errno;
        ::close(fd);
        errno = savedErrno;
    }
    return -1;
}

void SshSession::handshake(const SshHop& hop, const HostKeyFiles& hostKeys) {
    // The session uses libssh2's default allocators, since all four callback arguments are null.
    session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (session_ == nullptr)
        throw Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_ALLOC, "Could not create an SSH session.");
    // Blocking mode with a time-out is the session's normal state. The count is passed as
    // milliseconds here, and awaitSocket passes the same count to poll.
    libssh2_session_set_blocking(session_, 1);
    // Every blocking call gives up after this long without an answer (LIBSSH2_ERROR_TIMEOUT).
    libssh2_session_set_timeout(session_, static_cast<long>(limits_.noProgressTimeout.count()));
    preferKnownHostKeyTypes(session_, hop.host, hop.port, hostKeys);
    if (libssh2_session_handshake(session_, socket_) != 0)
        throw lastError();
}

// The username and password are passed with explicit lengths. The password-change callback is
// null.
void SshSession::authenticate(const std::string& username, const std::string& password) {
    const int status =
        libssh2_userauth_password_ex(session_, username.data(), static_cast<unsigned>(username.size()),
                                     password.data(), static_cast<unsigned>(password.size()), nullptr);
    if (status != 0)
        throw lastError();
}

void SshSession::openSftp() {
    // A null subsystem is reported through lastError, which is thrown.
    sftp_ = libssh2_sftp_init(session_);
    if (sftp_ == nullptr)
        throw lastError();
}

void SshSession::keepAlive() noexcept {
    // Nothing is sent once the session has failed. The time until the next keepalive is not used.
    if (session_ != nullptr && !failure_) {
        int secondsToNext = 0;
        libssh2_keepalive_send(session_, &secondsToNext);
    }
}

void SshSession::abandon(const Error& reason) noexcept {
    // The first failure is kept and later reasons are ignored. Switching to non-blocking lets
    // close() send its disconnect without waiting for an answer.
    if (!failure_)
        failure_ = reason;
    if (session_ != nullptr)
        libssh2_session_set_blocking(session_, 0);
}

// Resources are released in dependency order: SFTP before the session, the session before its
// socket, and the tunnel last. The handles are reset afterwards, so a second call does nothing.
void SshSession::close() noexcept {
    if (sftp_ != nullptr)
        libssh2_sftp_shutdown(sftp_);
    if (session_ != nullptr) {
        libssh2_session_disconnect(session_, "Normal shutdown");
        libssh2_session_free(session_);
    }
    if (socket_ >= 0)
        ::close(socket_);
    sftp_ = nullptr;
    session_ = nullptr;
    socket_ = -1;
    tunnel_.reset(); // after the session it carried
}

// The method is const but can still record failure_, which is mutable, and change the session's
// blocking mode.
Error SshSession::lastError() const {
    char* text = nullptr;
    const int code = libssh2_session_last_error(session_, &text, nullptr, 0);
    // An empty or missing library text falls back to the code, for example "SSH error -9".
    std::string message = text != nullptr && *text != '\0' ? text : "SSH error " + std::to_string(code);
    if (breaksTheSession(code)) {
        const Error cause(sftp_errors::kLibssh2Domain, code, message);
        if (!failure_)
            failure_ = code == LIBSSH2_ERROR_TIMEOUT || code == LIBSSH2_ERROR_SOCKET_TIMEOUT
                           ? sftp_errors::serverStoppedAnswering(limits_.noProgressTimeout, cause)
                           : sftp_errors::connectionLost(cause);
        // Nothing more is sent that could wait out the time-out again (closing included).
        libssh2_session_set_blocking(session_, 0);
        // The stored failure is returned, which may be an earlier one rather than this cause.
        return *failure_;
    }
    // Only an SFTP protocol error on an open subsystem carries a server status worth adding.
    // Everything else keeps the libssh2 code and text.
    if (code != LIBSSH2_ERROR_SFTP_PROTOCOL || sftp_ == nullptr)
        return Error(sftp_errors::kLibssh2Domain, code, message);
    return sftp_errors::withServerStatus(code, message,
                                         static_cast<std::int64_t>(libssh2_sftp_last_error(sftp_)));
}

// Each step is called once in the first loop, which sends its request. Steps that returned EAGAIN
// are retried in order in the second loop, waiting on the socket between tries. With three steps,
// waiting on step 0's answer usually leaves steps 1 and 2 already answered.
std::vector<std::optional<Error>> SshSession::inOneRoundTrip(const std::vector<std::function<int()>>& steps) {
    std::vector<std::optional<Error>> failures(steps.size());
    std::vector<bool> done(steps.size(), false);
    const auto call = [&](std::size_t index) {
        const int status = steps[index]();
        if (status == LIBSSH2_ERROR_EAGAIN)
            return false;
        if (status < 0)
            failures[index] = lastError();
        done[index] = true;
        return true;
    };
    // Non-blocking mode makes each call return EAGAIN after queuing its request instead of waiting
    // for the answer.
    libssh2_session_set_blocking(session_, 0);
    try {
        // Every request goes out first; then the answers are taken in order.
        for (std::size_t index = 0; index < steps.size(); ++index)
            call(index);
        for (std::size_t index = 0; index < steps.size(); ++index) {
            // Checked before each step, because a step's lastError may have broken the session.
            if (failure_)
                throw *failure_;
            // awaitSocket either returns when the socket is ready or throws the session's failure.
            while (!done[index] && !call(index))
                awaitSocket();
        }
        if (failure_)
            throw *failure_;
    } catch (...) {
        // Blocking mode is restored only while the session is still healthy. A failed session
        // stays non-blocking, so closing it does not wait.
        if (!failure_)
            libssh2_session_set_blocking(session_, 1);
        throw;
    }
    libssh2_session_set_blocking(session_, 1);
    return failures;
}

// Waits until the socket is ready for what libssh2 waits for; a server silent for the session's
// time-out breaks the session.
void SshSession::awaitSocket() {
    // Zero directions means libssh2 is not blocked on the socket, so the caller retries at once.
    const int directions = libssh2_session_block_directions(session_);
    pollfd waited{socket_, 0, 0};
    if ((directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0)
        waited.events |= POLLIN;
    if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0)
        waited.events |= POLLOUT;
    if (waited.events == 0)
        return;
    int ready = 0;
    do
        ready = ::poll(&waited, 1, static_cast<int>(limits_.noProgressTimeout.count()));
    while (ready < 0 && errno == EINTR);
    if (ready > 0)
        return;
    // A failed poll counts as a lost connection, and a poll that timed out counts as a server that
    // stopped answering. Either one is stored as failure_ and thrown.
    if (ready < 0)
        failure_ = sftp_errors::connectionLost(posixError(errno, "Could not wait for the server"));
    else
        failure_ = sftp_errors::serverStoppedAnswering(
            limits_.noProgressTimeout,
            Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_TIMEOUT, "Timed out waiting for the server"));
    throw *failure_;
}

// The unique_ptr frees the channel on every exit, including each throw below.
SshCommandResult SshSession::runCommand(const std::string& command, std::size_t outputLimit) {
    auto closeChannel = [](LIBSSH2_CHANNEL* channel) { libssh2_channel_free(channel); };
    std::unique_ptr<LIBSSH2_CHANNEL, decltype(closeChannel)> channel(
        libssh2_channel_open_ex(session_, "session", sizeof("session") - 1, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0),
        closeChannel);
    if (!channel)
        throw lastError();
    // Error text arrives on standard error; merging it keeps it for the failure message and keeps an
    // unread stream from stalling the channel.
    libssh2_channel_handle_extended_data2(channel.get(), LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE);
    // The command runs as an "exec" request on a "session" channel. The lengths exclude the
    // terminating zero.
    if (libssh2_channel_process_startup(channel.get(), "exec", sizeof("exec") - 1, command.data(),
                                        static_cast<unsigned>(command.size())) != 0)
        throw lastError();
    SshCommandResult result;
    std::array<char, 16 * 1024> buffer{};
    for (;;) {
        // Only stream 0 is read, and it also carries standard error because of the merge above. A
        // count of 0 is end of file.
        const auto count = libssh2_channel_read_ex(channel.get(), 0, buffer.data(), buffer.size());
        if (count < 0)
            throw lastError();
        if (count == 0)
            break;
        // The limit is checked before appending. For example, with a limit of 100 bytes, 90
        // already read and a 20-byte chunk arriving, it throws and no partial output is returned.
        if (result.output.size() + static_cast<std::size_t>(count) > outputLimit)
            throw Error("SSH output", 1,
                        "The command's output exceeds " + std::to_string(outputLimit) + " bytes");
        result.output.append(buffer.data(), static_cast<std::size_t>(count));
    }
    // The channel is closed and then waited on until the close completes, so that the exit status
    // is available.
    libssh2_channel_close(channel.get());
    libssh2_channel_wait_closed(channel.get());
    result.exitStatus = libssh2_channel_get_exit_status(channel.get());
    // A command killed by a signal gets 255 instead of its reported 0.
    if (result.exitStatus == 0 && killedBySignal(session_, channel.get()))
        result.exitStatus = 255;
    return result;
}

} // namespace tarnwick
