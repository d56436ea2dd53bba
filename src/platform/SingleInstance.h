#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace tarnwick {

// One running instance per user. The first process claims a lock and a local socket in
// $XDG_RUNTIME_DIR ("tarnwick/instance.sock"); later processes send it one JSON request each and read
// one JSON answer. Only processes of the same user are answered. Each connection is served on a thread
// of its own, so a slow or silent client never holds up another one's request.
class InstanceServer {
public:
    // Answers a request; runs on the main thread (MainQueue).
    using Handler = std::function<nlohmann::json(const nlohmann::json& request)>;

    // Becomes the running instance and answers requests with `handler`; none when another process is
    // the running instance already. Throws Error when the socket cannot be set up.
    static std::unique_ptr<InstanceServer> claim(Handler handler);
    // Stops answering and removes the socket.
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

private:
    InstanceServer(int lockDescriptor, int listenDescriptor, int wakeDescriptor, Handler handler);
    void serve();
    void answer(int connection);
    void endConnection(int connection);

    int lock_;
    int listen_;
    int wake_; // readable once the server stops; every waiting thread polls it
    // Shared with the tasks posted to the main queue, which may run after the server is gone.
    std::shared_ptr<Handler> handler_;
    std::thread thread_;
    std::mutex connectionsLock_;
    std::condition_variable connectionsEnded_;
    int openConnections_ = 0;
};

// The running instance's answer to `request`; none when no instance runs or it did not answer in time.
std::optional<nlohmann::json>
askRunningInstance(const nlohmann::json& request,
                   std::chrono::milliseconds timeLimit = std::chrono::seconds(10));

// Where the socket lives: $XDG_RUNTIME_DIR/tarnwick, or the data folder when that variable is not set.
std::optional<std::filesystem::path> instanceFolder();

} // namespace tarnwick
