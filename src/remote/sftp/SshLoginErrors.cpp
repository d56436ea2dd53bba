/*
 * Builds the Error values for SSH login problems. Each message names the file, socket or host
 * involved and the step the user can take. Local problems here carry the "SSH login" domain with
 * codes 1 to 9, so callers can tell them apart from the server's answers. The server's refusal
 * reuses libssh2's domain and authentication-failed code, and a jump-host failure keeps its
 * cause's domain and code. Key paths pass through shownKeyPath.
 */
#include "remote/sftp/SshLoginErrors.h"

#include "remote/sftp/SftpErrors.h"
#include "remote/sftp/SshKeyFile.h"

#include <cstring>
#include <libssh2.h>

namespace tarnwick::sftp_errors {
namespace {

// Shared ending for the messages whose remedy is another way of logging in; keyFileUnreadable and
// noKeyAccepted append it.
constexpr const char* kChooseAnotherWay =
    "choose another key file, the SSH agent or the password in the account's settings";

// Formats permission bits as at least four octal digits, as chmod takes them; decimal 420 gives
// "0644".
std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

} // namespace

// errorNumber is an errno value that strerror turns into the system's text, for example the one
// for ENOENT when the file is missing.
Error keyFileUnreadable(const std::filesystem::path& key, int errorNumber) {
    return Error(kSshLoginDomain, 1,
                 "The key file " + shownKeyPath(key) + " cannot be read (" + std::strerror(errorNumber) +
                     "). Check the path, or " + kChooseAnotherWay + ".");
}

// The path appears twice, the second time inside the chmod command, so the command can be pasted
// as it stands.
Error keyFileTooOpen(const std::filesystem::path& key, unsigned mode) {
    return Error(kSshLoginDomain, 2,
                 "The key file " + shownKeyPath(key) + " may be read by other users (mode " + octal(mode) +
                     "), so it was not used. Make it yours alone with: chmod 600 " + shownKeyPath(key));
}

Error notAPrivateKey(const std::filesystem::path& key) {
    return Error(kSshLoginDomain, 3,
                 "The file " + shownKeyPath(key) +
                     " holds no private key (OpenSSH or PEM format). Choose the private key, not the "
                     "\".pub\" file beside it.");
}

// The path is repeated inside the command-line hint so that the command sets the passphrase for
// this key.
Error passphraseNeeded(const std::filesystem::path& key) {
    return Error(kSshLoginDomain, 4,
                 "The key file " + shownKeyPath(key) +
                     " is protected by a passphrase, and none is saved for it. Enter it in the account's "
                     "settings, or with: tarnwick-cli accounts set --ssh-key " +
                     shownKeyPath(key) + " --ssh-key-passphrase-stdin");
}

// Same remedy as passphraseNeeded, but the saved passphrase exists and failed, so the message asks
// for the right one.
Error wrongPassphrase(const std::filesystem::path& key) {
    return Error(kSshLoginDomain, 5,
                 "The passphrase saved for the key file " + shownKeyPath(key) +
                     " does not open it. Enter the right one in the account's settings, or with: "
                     "tarnwick-cli accounts set --ssh-key " +
                     shownKeyPath(key) + " --ssh-key-passphrase-stdin");
}

Error agentNotRunning() {
    return Error(kSshLoginDomain, 6,
                 "No SSH agent is running for this session (SSH_AUTH_SOCK is not set and no agent socket "
                 "was found). Start one and add your key with ssh-add, or choose a key file.");
}

Error agentUnreachable(const std::string& socket, const std::string& reason) {
    return Error(kSshLoginDomain, 7,
                 "The SSH agent at " + socket + " does not answer (" + reason +
                     "). Start it again and add your key with ssh-add, or choose a key file.");
}

// SshLogin raises this only when the agent listed no identities at all and identitiesOnly is off.
Error agentHasNoKeys(const std::string& socket) {
    return Error(kSshLoginDomain, 8,
                 "The SSH agent at " + socket +
                     " holds no keys. Add yours with ssh-add, or choose a key file.");
}

Error noKeyAccepted(const std::string& user, const std::string& host, const std::string& tried,
                    bool rsaRefused) {
    // The RSA note goes after the list of tried keys, and only when at least one refused key was
    // RSA.
    const std::string rsa = rsaRefused
                                ? " RSA keys are signed with SHA-1 here, which servers running OpenSSH "
                                  "8.8 or later refuse unless they allow \"ssh-rsa\"; an ed25519 or "
                                  "ECDSA key works with them."
                                : "";
    // Uses libssh2's domain and authentication-failed code, not kSshLoginDomain. The refusal is
    // therefore classed with server answers and not with local problems that may be skipped.
    return Error(kLibssh2Domain, LIBSSH2_ERROR_AUTHENTICATION_FAILED,
                 "The server " + host + " accepted none of the keys offered for " + user + " (" + tried +
                     "). Add the public key to ~/.ssh/authorized_keys on the server, or " +
                     kChooseAnotherWay + "." + rsa);
}

// Keeps the cause's domain and code, so a refused jump login is classed like its cause. The cause
// itself is passed on as the last argument.
Error jumpLoginRefused(const std::string& jump, const Error& cause) {
    return Error(cause.domain(), cause.code(),
                 "Logging in to the jump host " + jump + " failed: " + cause.message(), cause);
}

// Uses the "SFTP" domain with code 22 rather than the login domain.
Error unknownHostAlias(const std::string& host, const std::string& reason) {
    return Error("SFTP", 22,
                 "The server " + host + " could not be found (" + reason +
                     "), and no Host entry of ~/.ssh/config names it. Check the host name, or add a Host "
                     "entry for it to ~/.ssh/config.");
}

// Code 9 in the login domain; the quoted text is the jump host exactly as written.
Error badJumpHost(const std::string& text) {
    return Error(kSshLoginDomain, 9, "The jump host \"" + text + "\" is not of the form [user@]host[:port].");
}

} // namespace tarnwick::sftp_errors
