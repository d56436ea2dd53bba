#include "config/FPLog.h"
#include "remote/ConnectionTester.h"
#include "remote/sftp/HostKeyTrust.h"
#include "remote/sftp/SftpOperations.h"
#include "remote/sftp/SshSession.h"

namespace tarnwick::ConnectionTester {
namespace {

constexpr const char* kProbeWord = "tarnwick-exec-probe";

// Commands count as supported only when a harmless one exits 0 with the expected output: an
// SFTP-only account ("ForceCommand internal-sftp") accepts the request but answers with a refusal
// text and status 1, and a server may refuse the channel outright.
bool serverRunsCommands(SshSession& session) noexcept {
    try {
        const auto result = session.runCommand(std::string("echo ") + kProbeWord);
        return result.exitStatus == 0 && result.output == std::string(kProbeWord) + "\n";
    } catch (const Error& error) {
        FPLog::write("SFTP test: command probe failed: " + error.message());
        return false;
    }
}

} // namespace

RemoteCapabilities testSFTP(const AppGroupConfig& config) {
    checkTestInput(config);
    const auto root = config.rootPath.empty() ? std::string("/") : config.rootPath;
    SshSession session(config.host, config.port, config.username, config.password, defaultKnownHostsFile());
    sftp::readDirectory(session, root);
    const bool commands = serverRunsCommands(session);
    FPLog::write(std::string("SFTP test: commands ") + (commands ? "supported" : "not supported"));
    RemoteCapabilities capabilities;
    capabilities.sftpSSHExecSupported = commands;
    capabilities.remoteDiskSpaceLikelySupported = commands;
    return capabilities;
}

} // namespace tarnwick::ConnectionTester
