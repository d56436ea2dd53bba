#pragma once

#include "platform/Error.h"

#include <filesystem>
#include <string>

namespace tarnwick::sftp_errors {

// Errors of an SFTP login by key or agent. Each message says what to do; a refused login is
// RemoteFailure::permissionDenied (libssh2's authentication code), the others name a local cause.

// Domain of login problems found on this computer (key files, agent, ~/.ssh/config).
inline constexpr const char* kSshLoginDomain = "SSH login";

Error keyFileUnreadable(const std::filesystem::path& key, int errorNumber);
Error keyFileTooOpen(const std::filesystem::path& key, unsigned mode);
Error notAPrivateKey(const std::filesystem::path& key);
Error passphraseNeeded(const std::filesystem::path& key);
Error wrongPassphrase(const std::filesystem::path& key);
Error agentNotRunning();
Error agentUnreachable(const std::string& socket, const std::string& reason);
Error agentHasNoKeys(const std::string& socket);
// The server took none of the keys offered; `tried` lists them ("key ~/.ssh/id_ed25519, ...").
// `rsaRefused`: an RSA key was among them, which libssh2 1.10 signs with SHA-1 only ("ssh-rsa"), and
// OpenSSH 8.8 and later refuse that by default.
Error noKeyAccepted(const std::string& user, const std::string& host, const std::string& tried,
                    bool rsaRefused);
// The jump host refused every way of logging in it was offered.
Error jumpLoginRefused(const std::string& jump, const Error& cause);
Error unknownHostAlias(const std::string& host, const std::string& reason);
Error badJumpHost(const std::string& text);

} // namespace tarnwick::sftp_errors
