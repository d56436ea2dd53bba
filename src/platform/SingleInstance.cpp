/*
 * Keeps one running instance per user through an exclusive flock on instance.lock and a Unix
 * socket beside it. claim takes the lock, replaces any leftover socket and starts serve on its own
 * thread. serve accepts same-user connections up to a cap and hands each to a detached thread
 * running answer, which reads one line, runs the handler on the main queue and writes one JSON
 * line back. The eventfd wake_ is the shared stop signal: the destructor makes it readable and
 * every loop and wait polls it, while openConnections_ lets the destructor wait for the detached
 * threads. askRunningInstance is the client side of the same line protocol.
 */
#include "platform/SingleInstance.h"

#include "platform/Error.h"
#include "platform/MainQueue.h"
#include "platform/SystemLog.h"
#include "platform/XdgPaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
// A client has this long to send its request: a slow one holds only its own thread.
constexpr std::chrono::seconds kRequestReadLimit{30};
// The main thread has this long to answer a request that has arrived.
constexpr std::chrono::seconds kAnswerTimeLimit{5};
// Caps the bytes buffered while looking for the line break; the check runs before each read, so up
// to one buffer more than this can arrive.
constexpr size_t kLargestRequest = 64 * 1024;
// Beyond this many clients at once, further connections are closed unanswered.
constexpr int kMostConnections = 16;

// Returns none when there is no folder, or when the path and its terminating NUL do not fit in
// sun_path.
std::optional<sockaddr_un> socketAddress() {
    const auto folder = instanceFolder();
    if (!folder)
        return std::nullopt;
    const auto path = (*folder / "instance.sock").string();
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Clamped at zero because poll treats a negative timeout as waiting forever; a deadline 20 ms in
// the past gives 0, so the next poll returns at once.
int64_t millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    return std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
               .count());
}

// Reads until a line break, the peer's end or the deadline; none on a timeout, an error, or when
// `stop` (a descriptor, or -1) becomes readable.
std::optional<std::string> readLine(int descriptor, std::chrono::steady_clock::time_point deadline,
                                    int stop = -1) {
    std::string text;
    char buffer[4096];
    while (text.find('\n') == std::string::npos && text.size() < kLargestRequest) {
        // With no stop descriptor only the first entry is passed to poll, so waits[1].revents
        // stays 0 from its initializer; a poll result of 0 means the deadline passed.
        pollfd waits[] = {{descriptor, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(waits, stop < 0 ? 1 : 2, static_cast<int>(millisecondsLeft(deadline))) <= 0 ||
            waits[1].revents != 0)
            return std::nullopt;
        const auto got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    // Keeps everything before the first line break. When the peer ended without one, the whole
    // text read is returned, which is empty if it closed before sending anything.
    return text.substr(0, text.find('\n'));
}

bool writeAll(int descriptor, const std::string& text) {
    for (size_t sent = 0; sent < text.size();) {
        // MSG_NOSIGNAL turns a peer that has gone away into a failed send instead of a SIGPIPE for
        // the process.
        const auto wrote = ::send(descriptor, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0)
            return false;
        sent += static_cast<size_t>(wrote);
    }
    return true;
}

// Whether the server's stop signal has been given (the descriptor is readable).
bool stopping(int wake) {
    pollfd wait{wake, POLLIN, 0};
    // A zero timeout makes this only a check. wake_ is never read, so once written it stays
    // readable for every poller.
    return ::poll(&wait, 1, 0) > 0;
}

bool peerIsThisUser(int connection) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // Compares the connecting process's user id, from SO_PEERCRED, with this process's; a failing
    // getsockopt counts as another user.
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

} // namespace

std::optional<fs::path> instanceFolder() {
    // Only an absolute XDG_RUNTIME_DIR is used, as with the other XDG variables.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        return fs::path(runtime) / "tarnwick";
    return xdg::dataFolder();
}

std::unique_ptr<InstanceServer> InstanceServer::claim(Handler handler) {
    const auto folder = instanceFolder();
    const auto address = socketAddress();
    if (!folder || !address)
        throw Error(kAppErrorDomain, 7,
                    "There is no folder for the instance socket (XDG_RUNTIME_DIR and HOME are unset).");
    xdg::createPrivateFolder(*folder, 0700);
    // This descriptor stays open for the server's life; the flock on it decides who the running
    // instance is, and the lock is released when it is closed or the process ends.
    const int lock = ::open((*folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        throw posixError(errno, "Cannot open the instance lock");
    // With LOCK_NB a lock held elsewhere fails at once, so claim returns none instead of waiting.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return nullptr; // another process is the running instance
    }
    // The lock is ours, so a socket file left there belongs to an instance that ended.
    ::unlink(address->sun_path);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listening < 0 || wake < 0 ||
        ::bind(listening, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(listening, 8) != 0) {
        // errno is saved before close can change it, and every descriptor opened so far, the lock
        // included, is closed so that another process can claim.
        const int error = errno;
        for (const int descriptor : {listening, wake, lock})
            if (descriptor >= 0)
                ::close(descriptor);
        throw posixError(error, "Cannot listen on the instance socket");
    }
    return std::unique_ptr<InstanceServer>(new InstanceServer(lock, listening, wake, std::move(handler)));
}

InstanceServer::InstanceServer(int lockDescriptor, int listenDescriptor, int wakeDescriptor, Handler handler)
    : lock_(lockDescriptor), listen_(listenDescriptor), wake_(wakeDescriptor),
      handler_(std::make_shared<Handler>(std::move(handler))) {
    // The thread starts only after every member it uses has been set.
    thread_ = std::thread([this] { serve(); });
}

InstanceServer::~InstanceServer() {
    // Writing 1 makes wake_ readable: serve returns, and answer threads see it through readLine or
    // stopping.
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    // serve is joined first so that no new connection threads start; the wait then covers the
    // detached ones, which still use this object's members.
    thread_.join();
    {
        std::unique_lock guard(connectionsLock_);
        connectionsEnded_.wait(guard, [this] { return openConnections_ == 0; });
    }
    // The socket is removed while the lock is still held, so it cannot be the socket of a newer
    // instance that claims the lock afterwards.
    if (const auto address = socketAddress())
        ::unlink(address->sun_path);
    ::close(listen_);
    ::close(wake_);
    ::close(lock_);
}

void InstanceServer::serve() {
    for (;;) {
        pollfd waits[] = {{listen_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // On EINTR the revents are still zero from their initializers, so the loop simply polls
        // again.
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            return;
        if (waits[1].revents != 0)
            return;
        if (waits[0].revents == 0)
            continue;
        const int connection = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        {
            std::lock_guard guard(connectionsLock_);
            // Connections from another user, or beyond kMostConnections at once, are closed
            // without a reply; the count is raised under the lock that endConnection and the
            // destructor use.
            if (!peerIsThisUser(connection) || openConnections_ >= kMostConnections) {
                ::close(connection);
                continue;
            }
            ++openConnections_;
        }
        try {
            // The thread is detached, so openConnections_ is the only thing the destructor can
            // wait on.
            std::thread([this, connection] {
                try {
                    answer(connection);
                } catch (const std::exception& error) {
                    systemLog(std::string("[App] a request to the running instance failed: ") + error.what());
                }
                endConnection(connection);
            }).detach();
        } catch (const std::system_error&) {
            endConnection(connection); // no thread to answer it: the asking process sees no answer
        }
    }
}

void InstanceServer::endConnection(int connection) {
    ::close(connection);
    std::lock_guard guard(connectionsLock_);
    --openConnections_;
    // Wakes the destructor's wait, which checks again for zero.
    connectionsEnded_.notify_all();
}

// One request, answered on the main thread; a request that is not JSON gets an error answer.
void InstanceServer::answer(int connection) {
    // The read gives up early once wake_ is readable, so a silent client does not hold up shutdown
    // for the whole read limit.
    const auto line = readLine(connection, std::chrono::steady_clock::now() + kRequestReadLimit, wake_);
    if (!line)
        return;
    nlohmann::json reply;
    // With exceptions off, text that is not JSON parses to a discarded value; valid JSON that is
    // not an object, such as [1], also gets the error reply.
    const auto request = nlohmann::json::parse(*line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        reply = {{"error", "The request is not a JSON object."}};
    } else {
        // The promise is shared with the posted task, which may run after this thread has
        // returned; the task then still has a live promise to set.
        auto answered = std::make_shared<std::promise<nlohmann::json>>();
        auto future = answered->get_future();
        MainQueue::shared().post([handler = handler_, request, answered] {
            try {
                // An exception from the handler becomes an error object in the reply instead of
                // leaving the promise unset.
                answered->set_value((*handler)(request));
            } catch (const std::exception& error) {
                answered->set_value({{"error", error.what()}});
            }
        });
        // The main thread is busy until the deadline, or is itself ending the server: no answer.
        const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeLimit;
        // Checks every 50 ms so that both the deadline and the stop signal are noticed; a main
        // thread that is busy destroying the server cannot run the task, and without the stop
        // check this thread would hold up that destructor for the whole answer limit.
        while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            if (std::chrono::steady_clock::now() >= deadline || stopping(wake_))
                return;
        reply = future.get();
    }
    // Texts from servers and drives may hold any bytes; dump() would throw on those that are not UTF-8.
    writeAll(connection, reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

// Sends the request as one line and waits up to timeLimit for one line back. A refused connect
// when no instance runs, a failed send, a timeout or a reply that is not JSON each give none. Any
// JSON value is returned, error objects included.
std::optional<nlohmann::json> askRunningInstance(const nlohmann::json& request,
                                                 std::chrono::milliseconds timeLimit) {
    const auto address = socketAddress();
    if (!address)
        return std::nullopt;
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0)
        return std::nullopt;
    std::optional<nlohmann::json> reply;
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
        writeAll(connection, request.dump() + "\n")) {
        const auto line = readLine(connection, std::chrono::steady_clock::now() + timeLimit);
        if (line) {
            auto parsed = nlohmann::json::parse(*line, nullptr, false);
            if (!parsed.is_discarded())
                reply = std::move(parsed);
        }
    }
    ::close(connection);
    return reply;
}

} // namespace tarnwick
