#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// What an OpenSSH client configuration says about one host: the first value of each keyword wins, as
// in OpenSSH; IdentityFile lines add up. Values are as written (no % or ~ expanded).
struct SshHostSettings {
    std::optional<std::string> hostName, user, proxyJump;
    std::optional<std::int64_t> port;
    std::vector<std::string> identityFiles;
    std::optional<bool> identitiesOnly;
    // A Host line with a pattern other than "*" matched: the host is an alias the file knows.
    bool named = false;
};

// Reads the configuration (with its Include lines, globs and paths relative to ~/.ssh) for `host`.
// Host patterns match as OpenSSH matches them (*, ?, !negation, case-insensitive); Match blocks are
// not evaluated and count as not matching. A missing or unreadable file says nothing. Never throws.
SshHostSettings sshHostSettings(const std::filesystem::path& configFile, const std::string& host) noexcept;

// $HOME/.ssh/config, or none without HOME.
std::optional<std::filesystem::path> userSshConfigFile();

} // namespace tarnwick
