/*
 * Reads the connection details of an Apache WebDAV test server from the "apache-webdav" settings.
 * A missing PORT means no server, and every other field falls back to a default. It also builds
 * folder names that are distinct across processes and calls.
 */
#include "webdav/WebDAVTestServer.h"

#include <atomic>
#include <chrono>
#include <unistd.h>

namespace tarnwick::test {

std::optional<ApacheWebDAV> apacheWebDAV() {
    const auto setting = [](const char* key) { return serverSetting("apache-webdav", key); };
    const auto port = setting("PORT");
    if (!port)
        return std::nullopt;
    ApacheWebDAV server;
    server.host = setting("HOST").value_or("127.0.0.1");
    // std::stoll throws if PORT is not numeric.
    server.port = std::stoll(*port);
    server.httpPort = std::stoll(setting("HTTP_PORT").value_or("80"));
    server.user = setting("USER").value_or("");
    server.password = setting("PASSWORD").value_or("");
    server.root = setting("ROOT").value_or("");
    server.caFile = setting("CA_FILE").value_or("");
    server.serverCertificate = setting("SERVER_CERT").value_or("");
    server.serverKey = setting("SERVER_KEY").value_or("");
    server.errorLog = setting("LOG").value_or("");
    return server;
}

std::string uniqueFolderName(const std::string& stem) {
    // The process id separates concurrent processes, and this shared atomic counter separates
    // calls within one process even when clock readings coincide.
    static std::atomic<int> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(now % 1000000) + "-" +
           std::to_string(counter++);
}

} // namespace tarnwick::test
