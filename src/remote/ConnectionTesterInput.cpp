/*
 * Makes the same checks as checkTestInput on an account, with host, port and user name given
 * separately; ports 0 and 65536 both fail.
 */
#include "remote/ConnectionTester.h"
#include "remote/RemoteErrors.h"

namespace tarnwick::ConnectionTester {

void checkTestInput(const std::string& host, std::int64_t port, const std::string& username) {
    if (host.empty() || port < 1 || port > 65535)
        throw remote_errors::invalidHostOrPort();
    if (username.empty())
        throw remote_errors::usernameRequired();
}

} // namespace tarnwick::ConnectionTester
