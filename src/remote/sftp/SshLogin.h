#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

namespace tarnwick {

// A private key the login may offer, with its passphrase where one is known.
struct SshKeyChoice {
    std::filesystem::path path;
    std::optional<std::string> passphrase;
};

// How to log in on one host, tried in this order: the agent's keys, the key files, the password.
struct SshLogin {
    std::string username;
    bool useAgent = false;
    // With `identitiesOnly`, only the agent's keys whose public half lies beside one of `keys`.
    bool identitiesOnly = false;
    std::vector<SshKeyChoice> keys;
    // The keys were named by the user for this account: a key that cannot be used fails the login at
    // once with what to do; otherwise (keys found in ~/.ssh/config or the default names) such a key is
    // passed over, as OpenSSH does.
    bool keysRequired = false;
    std::optional<std::string> password;
};

// Logs the session in. Returns how: "password", "key ~/.ssh/id_ed25519", "the SSH agent's key
// <comment>". Throws Error saying what to do (see SshLoginErrors.h); never asks anyone for anything.
std::string logIn(LIBSSH2_SESSION* session, const SshLogin& login, const std::string& host);

// The socket of the user's ssh-agent: SSH_AUTH_SOCK, or where the desktop's agents put theirs below
// $XDG_RUNTIME_DIR (a daemon started by systemd does not inherit the variable); none when no agent runs.
std::optional<std::string> sshAgentSocket();

} // namespace tarnwick
