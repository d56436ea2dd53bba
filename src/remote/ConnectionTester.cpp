/*
 * Builds the lines a connection test shows and runs the input checks each test makes before any
 * network traffic. The passed line names the protocol and the root it listed, and the notes
 * variant puts the caller's lines below it.
 */
#include "remote/ConnectionTester.h"

#include "config/ProtocolNames.h"
#include "remote/RemoteErrors.h"

namespace tarnwick::ConnectionTester {
namespace {

// An empty root stands for the server's default folder: FTPS reads "(login directory)", WebDAV
// "/", and any other protocol an empty name, so SFTP shows “”.
std::string shownRoot(SyncProtocol protocol, const std::string& root) {
    if (!root.empty())
        return root;
    return protocol == SyncProtocol::ftps ? "(login directory)" : protocol == SyncProtocol::webdav ? "/" : "";
}

} // namespace

// The host and port are checked before the user name, so an account missing both reports the host
// error.
void checkTestInput(const AppGroupConfig& config) {
    if (config.host.empty() || config.port < 1 || config.port > 65535)
        throw remote_errors::invalidHostOrPort();
    if (config.username.empty())
        throw remote_errors::usernameRequired();
}

std::string testPassedMessage(SyncProtocol protocol, const std::string& root) {
    return "✓ " + std::string(protocolDisplayName(protocol)) + " OK: logged in and listed “" +
           shownRoot(protocol, root) + "”.";
}

std::string testPassedMessage(SyncProtocol protocol, const std::string& root,
                              const std::vector<std::string>& notes) {
    auto message = testPassedMessage(protocol, root);
    for (const auto& note : notes)
        message += "\n" + note;
    return message;
}

std::string testFailedMessage(const Error& error) {
    return "✗ " + error.message();
}

} // namespace tarnwick::ConnectionTester
