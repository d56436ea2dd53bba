#pragma once

#include "config/AppGroupConfig.h"
#include "remote/SyncRemoteClient.h"
#include "remote/ftps/CurlRunner.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::test {

// One running FTPS test server as its start script described it in $TARNWICK_TEST_STATE.
struct FTPSTestServer {
    std::string label;
    std::string host;
    std::int64_t port = 0;
    std::string user;
    std::string password;
    std::filesystem::path root; // the login directory, on this machine
    std::filesystem::path caFile;
    std::filesystem::path log;
    FTPSMode mode = FTPSMode::explicitTLS;
};

// "vsftpd-explicit", "vsftpd-implicit" or "proftpd". Throws when the server is not running, which
// fails the test: CI must not pass without the servers.
FTPSTestServer ftpsTestServer(const std::string& label);

// A listing as sorted lines: "path" for a folder, "path size" for a file.
std::vector<std::string> sortedPaths(const RemoteListing& listing);

// Runs processes for real and remembers every request, to check what reached the command line.
class RecordingLauncher {
public:
    ftps::ProcessLauncher launcher();
    std::vector<ChildProcessRequest> requests() const;
    std::size_t count() const;
    // The launch with this index (counting from 0) answers as curl does when the server refuses one
    // more login from this address: status 67 before any URL.
    void refuseLoginOfLaunch(std::size_t index);

private:
    mutable std::mutex mutex_;
    std::vector<ChildProcessRequest> requests_;
    std::optional<std::size_t> refusedLaunch_;
};

// A test against a real server: debug logging on in an isolated home, a fresh folder of the test's
// own below the server's login directory, and the server's and the debug log printed on failure.
class FTPSServerTest : public IsolatedHomeTest {
protected:
    void useServer(const std::string& label);
    void TearDown() override;

    // Trust the server's test CA (verify on) or no CA at all.
    void trustTestCA(bool trust);
    // Writes a file on the server side (owned by the server's user); `relative` is below the test folder.
    void seedFile(const std::string& relative, const std::string& content);
    void seedDirectory(const std::string& relative);
    void seedSymlink(const std::string& relative, const std::string& target);
    void seedPipe(const std::string& relative);
    std::filesystem::path onServer(const std::string& relative) const {
        return server_.root / folder_ / relative;
    }
    // The account root of the test folder, as the sync engine would pass it.
    std::string accountRoot() const { return "/" + folder_; }
    AppGroupConfig accountConfig(bool verify = true) const;
    std::string debugLog() const;

    FTPSTestServer server_;
    std::string folder_;

private:
    void ownAsServerUser(const std::filesystem::path& path) const;
};

} // namespace tarnwick::test
