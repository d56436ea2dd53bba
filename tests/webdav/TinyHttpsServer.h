#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::test {

struct RecordedRequest {
    std::string method;
    // The request target as sent, still percent-encoded.
    std::string target;
    // Lower-cased names.
    std::map<std::string, std::string> headers;
    std::string body;
};

struct CannedResponse {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Close the connection instead of answering.
    bool dropConnection = false;
    // Send the body in pieces of this many bytes with a pause after each (0: all at once).
    std::size_t trickleBytes = 0;
    std::chrono::milliseconds tricklePause{0};
    // Send the head and the first piece of the body, then nothing more until the server stops.
    bool stallAfterFirstPiece = false;
};

// An HTTPS server on 127.0.0.1 for answers a real WebDAV server never gives (quota, 507, odd hrefs).
// Each request is recorded and answered by the handler; connections are kept alive.
class TinyHttpsServer {
public:
    using Handler = std::function<CannedResponse(const RecordedRequest&)>;

    TinyHttpsServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                    Handler handler);
    ~TinyHttpsServer();
    TinyHttpsServer(const TinyHttpsServer&) = delete;
    TinyHttpsServer& operator=(const TinyHttpsServer&) = delete;

    int port() const noexcept { return port_; }
    std::vector<RecordedRequest> requests() const;

private:
    void acceptLoop();
    void serve(int client);
    bool answer(void* ssl, const RecordedRequest& request);
    bool sendBody(void* ssl, const CannedResponse& response);

    Handler handler_;
    void* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

} // namespace tarnwick::test
