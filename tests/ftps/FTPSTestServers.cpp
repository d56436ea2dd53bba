#include "FTPSTestServers.h"

#include "config/FPLog.h"
#include "platform/UserDefaults.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {

std::string requiredSetting(const std::string& server, const std::string& key) {
    const auto value = serverSetting(server, key);
    if (!value)
        throw std::runtime_error("FTPS test server " + server + " is not running (no " + key +
                                 " in its state file); start it with tests/servers/" + server + ".sh start");
    return *value;
}

void printFile(const std::string& title, const std::filesystem::path& file) {
    std::cerr << "----- " << title << " (" << file << ")\n" << readFile(file) << "\n";
}

} // namespace

FTPSTestServer ftpsTestServer(const std::string& label) {
    const bool isProFTPD = label == "proftpd";
    const std::string state = isProFTPD ? "proftpd-ftps" : "vsftpd";
    const std::string portKey =
        isProFTPD ? "PORT" : (label == "vsftpd-implicit" ? "IMPLICIT_PORT" : "EXPLICIT_PORT");
    FTPSTestServer server;
    server.label = label;
    server.host = requiredSetting(state, "HOST");
    server.port = std::stoll(requiredSetting(state, portKey));
    server.user = requiredSetting(state, "USER");
    server.password = requiredSetting(state, "PASSWORD");
    server.root = requiredSetting(state, "ROOT");
    server.caFile = requiredSetting(state, "CA_FILE");
    server.log = requiredSetting(state, "LOG");
    server.mode = label == "vsftpd-implicit" ? FTPSMode::implicitTLS : FTPSMode::explicitTLS;
    return server;
}

ftps::ProcessLauncher RecordingLauncher::launcher() {
    return [this](const ChildProcessRequest& request) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            if (refusedLaunch_ == requests_.size() - 1) {
                ChildProcessResult refused;
                refused.exitStatus = 67;
                refused.standardOutput = "curl: (67) Access denied: 530\n";
                return refused;
            }
        }
        return runChildProcess(request);
    };
}

void RecordingLauncher::refuseLoginOfLaunch(std::size_t index) {
    std::lock_guard lock(mutex_);
    refusedLaunch_ = index;
}

std::vector<ChildProcessRequest> RecordingLauncher::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t RecordingLauncher::count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void FTPSServerTest::useServer(const std::string& label) {
    server_ = ftpsTestServer(label);
    UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
    folder_ = "test-" + Uuid::generate().text();
    seedDirectory("");
    trustTestCA(true);
}

void FTPSServerTest::TearDown() {
    if (HasFailure() && !server_.log.empty()) {
        printFile("server log", server_.log);
        std::cerr << "----- debug log\n" << debugLog() << "\n";
    }
    ::unsetenv("CURL_CA_BUNDLE");
    IsolatedHomeTest::TearDown();
}

void FTPSServerTest::trustTestCA(bool trust) {
    if (trust)
        ::setenv("CURL_CA_BUNDLE", server_.caFile.c_str(), 1);
    else
        ::setenv("CURL_CA_BUNDLE", "/nonexistent-ca-bundle.pem", 1);
}

void FTPSServerTest::ownAsServerUser(const std::filesystem::path& path) const {
    struct stat rootStatus {};
    if (::stat(server_.root.c_str(), &rootStatus) != 0 ||
        ::lchown(path.c_str(), rootStatus.st_uid, rootStatus.st_gid) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " to the server's user");
}

void FTPSServerTest::seedDirectory(const std::string& relative) {
    std::filesystem::create_directories(onServer(relative));
    for (auto path = onServer(relative); path != server_.root && path.has_relative_path();
         path = path.parent_path())
        ownAsServerUser(path);
}

void FTPSServerTest::seedFile(const std::string& relative, const std::string& content) {
    const auto path = onServer(relative);
    seedDirectory(std::filesystem::path(relative).parent_path().string());
    writeFile(path, content);
    ownAsServerUser(path);
}

void FTPSServerTest::seedSymlink(const std::string& relative, const std::string& target) {
    std::filesystem::create_symlink(target, onServer(relative));
    ownAsServerUser(onServer(relative));
}

void FTPSServerTest::seedPipe(const std::string& relative) {
    if (::mkfifo(onServer(relative).c_str(), 0644) != 0)
        throw std::runtime_error("cannot make the pipe " + relative);
    ownAsServerUser(onServer(relative));
}

AppGroupConfig FTPSServerTest::accountConfig(bool verify) const {
    AppGroupConfig config;
    config.protocolType = SyncProtocol::ftps;
    config.host = server_.host;
    config.port = server_.port;
    config.username = server_.user;
    config.password = server_.password;
    config.rootPath = accountRoot();
    config.ftpsMode = server_.mode;
    config.verifyFTPSCertificate = verify;
    return config;
}

std::string FTPSServerTest::debugLog() const {
    return FPLog::read();
}

std::vector<std::string> sortedPaths(const RemoteListing& listing) {
    std::vector<std::string> paths;
    for (const auto& entry : listing.entries)
        paths.push_back(entry.path + (entry.isDirectory ? "" : " " + std::to_string(entry.size)));
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace tarnwick::test
