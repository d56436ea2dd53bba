#pragma once

#include "config/AppGroupConfig.h"
#include "remote/SyncRemoteClient.h"

#include <memory>
#include <string>

namespace tarnwick::test {

// The real loopback server of the protocol this test program was built for (TARNWICK_E2E_PROTOCOL),
// as its start script described it, with a fresh empty folder on it for one test's account.
struct EndToEndServer {
    std::string script;  // the tests/servers script that started it
    std::string logFile; // printed when a test fails
    AppGroupConfig config;
    // The account's root folder in the server's own file system, for what no client can do (a time
    // set back, a name a protocol cannot carry).
    std::filesystem::path folderOnDisk;

    // Fails the test (not skips) when the server is not running.
    static EndToEndServer forThisProtocol();
};

// Changes and reads the server's side directly, through a client of its own, with paths relative to
// the account's root.
class ServerSide {
public:
    explicit ServerSide(const AppGroupConfig& config);
    ~ServerSide();

    void put(const std::string& path, const std::string& content);
    std::string get(const std::string& path);
    void remove(const std::string& path);
    // Relative paths of the files below the root, directories left out.
    std::vector<std::string> files();

private:
    std::string remotePath(const std::string& path) const;

    AppGroupConfig config_;
    std::unique_ptr<SyncRemoteClient> client_;
};

} // namespace tarnwick::test
