#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace tarnwick {

// One running instance per user. The first process claims a lock and a local socket in
// $XDG_RUNTIME_DIR ("tarnwick/instance.sock"); later processes send it one JSON request each and read
// one JSON answer. Only processes of the same user are answered.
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

    int lock_;
    int listen_;
    int wake_;
    Handler handler_;
    std::thread thread_;
};

// The running instance's answer to `request`; none when no instance runs or it did not answer in time.
std::optional<nlohmann::json>
askRunningInstance(const nlohmann::json& request,
                   std::chrono::milliseconds timeLimit = std::chrono::seconds(10));

// Where the socket lives: $XDG_RUNTIME_DIR/tarnwick, or the data folder when that variable is not set.
std::optional<std::filesystem::path> instanceFolder();

} // namespace tarnwick
