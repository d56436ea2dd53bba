#include "config/FPLog.h"
#include "remote/ConnectionTester.h"
#include "remote/sftp/HostKeyTrust.h"
#include "remote/sftp/SftpOperations.h"
#include "remote/sftp/ShellQuoting.h"
#include "remote/sftp/SshRoute.h"
#include "remote/sftp/SshSession.h"

namespace tarnwick::ConnectionTester {
namespace {

// An argument with what path quoting must survive: an apostrophe, a backslash, "$'", a line break,
// a tab and a non-ASCII letter.
constexpr const char* kProbeText = "tarnwick-exec-probe it's $'a\\x41' \\ \n\t caf\xC3\xA9";

// Commands count as supported only when a harmless one exits 0 and hands the quoted argument back
// byte for byte: an SFTP-only account ("ForceCommand internal-sftp") accepts the request but answers
// with a refusal text and status 1, a server may refuse the channel outright, and a login shell that
// reads the quoting differently would make every later command act on other paths.
bool serverRunsCommands(SshSession& session) noexcept {
    try {
        const auto result = session.runCommand("printf '%s' " + shellQuotePath(kProbeText));
        return result.exitStatus == 0 && result.output == kProbeText;
    } catch (const Error& error) {
        FPLog::write("SFTP test: command probe failed: " + error.message());
        return false;
    }
}

} // namespace

RemoteCapabilities testSFTP(const AppGroupConfig& config) {
    return testSFTPWithNotes(config, {}).capabilities;
}

ConnectionTestResult testSFTPWithNotes(const AppGroupConfig& config, const ConnectionTestOptions& options) {
    SshRouteOptions routeOptions;
    routeOptions.keyPassphrase = options.sshKeyPassphrase;
    // A ~/.ssh/config alias may give the port and the user name the account leaves out.
    const auto route = sshRouteFor(config, routeOptions);
    auto resolved = config;
    resolved.port = route.target.port;
    resolved.username = route.target.login.username;
    checkTestInput(resolved);
    const auto root = config.rootPath.empty() ? std::string("/") : config.rootPath;
    SshSessionOptions sessionOptions;
    sessionOptions.hostKeys = {defaultKnownHostsFile(), userKnownHostsFile()};
    sessionOptions.changedHostKey =
        options.acceptNewHostKey ? ChangedHostKey::acceptNew : ChangedHostKey::refuse;
    SshSession session(route, sessionOptions);
    sftp::readDirectory(session, root);
    const bool commands = serverRunsCommands(session);
    FPLog::write(std::string("SFTP test: commands ") + (commands ? "supported" : "not supported"));
    ConnectionTestResult result;
    result.capabilities.sftpSSHExecSupported = commands;
    result.capabilities.remoteDiskSpaceLikelySupported = commands;
    result.notes.push_back("Logged in with " + session.loginMethod() + ".");
    result.notes.push_back(session.hostKeyNote());
    if (route.jump)
        result.notes.push_back("Connected through the jump host " + route.jump->login.username + "@" +
                               route.jump->host + ":" + std::to_string(route.jump->port) + ".");
    return result;
}

} // namespace tarnwick::ConnectionTester
