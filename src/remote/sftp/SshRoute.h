#pragma once

#include "config/AppGroupConfig.h"
#include "remote/sftp/SshSession.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick {

struct SshRouteOptions {
    // The OpenSSH client configuration to read; none = ~/.ssh/config.
    std::optional<std::filesystem::path> configFile;
    // The passphrase of the account's key file as the user just typed it (a test before saving); none =
    // the one saved for the key.
    std::optional<std::string> keyPassphrase;
};

// How an SFTP account reaches its server. The account's host may be a Host entry of ~/.ssh/config,
// which then gives HostName, User, Port, IdentityFile (~, %d, %u, %h, %r, %% expanded), IdentitiesOnly
// and ProxyJump; what the account itself says wins (a port other than 22, a user name, a key file, a
// jump host). A password account logs in by password exactly as ever, except an alias without a
// password, which logs in as OpenSSH would: the agent's keys, then the identity files. Throws Error
// for a jump host that is not "[user@]host[:port]" or a chain of them.
SshRoute sshRouteFor(const AppGroupConfig& config, const SshRouteOptions& options = {});

} // namespace tarnwick
