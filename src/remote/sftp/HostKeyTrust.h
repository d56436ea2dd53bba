#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

namespace tarnwick {

// Where host keys are trusted from: the application's own file (trust on first use, written here) and
// the user's OpenSSH known_hosts (read only; hashed entries included).
struct HostKeyFiles {
    std::filesystem::path own;
    std::optional<std::filesystem::path> user;
};

// What to do with a key the own file records otherwise: refuse (the default), or, after the user has
// checked the new key's fingerprint, record it in place of the old one.
enum class ChangedHostKey { refuse, acceptNew };

// Before the handshake: asks the server first for the key types the files know for the host, so that
// a server with several keys offers the one the files can check.
void preferKnownHostKeyTypes(LIBSSH2_SESSION* session, const std::string& host, std::int64_t port,
                             const HostKeyFiles& files) noexcept;

// Checks the host key of a session that has finished its handshake. A key that either file records for
// the host is trusted; a host neither file knows is trusted and recorded in the own file (created with
// mode 0600); a host recorded with another key fails with sftp_errors::hostKeyChanged (both
// fingerprints and the command that accepts the new key), before any credential is sent, unless
// `changed` is acceptNew. Returns one line for the user: how the key was trusted, with its type and
// SHA256 fingerprint. Throws Error.
std::string verifyHostKey(LIBSSH2_SESSION* session, const std::string& host, std::int64_t port,
                          const HostKeyFiles& files, ChangedHostKey changed = ChangedHostKey::refuse);

// The session's host key as `ssh-keygen -l` names it: type and fingerprint, "ED25519 SHA256:…".
std::string hostKeyFingerprint(LIBSSH2_SESSION* session);

// Where the application keeps the host keys it trusts: "known_hosts" in the data folder.
std::filesystem::path defaultKnownHostsFile();
// The user's OpenSSH known_hosts ($HOME/.ssh/known_hosts), or none without HOME.
std::optional<std::filesystem::path> userKnownHostsFile();

} // namespace tarnwick
