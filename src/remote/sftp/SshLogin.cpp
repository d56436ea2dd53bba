/*
 * Logs a libssh2 session in by trying the SSH agent's identities, then the listed key files, then
 * a password, and stops at the first the server accepts. Every attempt adds refused keys to one
 * shared Refusals value, so the final error can list them and mention RSA. Errors in the "SSH
 * login" domain are local key or agent problems; they may be logged and skipped while other ways
 * remain. Connection failures and other libssh2 errors end the login at once. The agent socket is
 * found from the environment, with a search of known runtime folders.
 */
#include "remote/sftp/SshLogin.h"

#include "config/FPLog.h"
#include "remote/sftp/SftpErrors.h"
#include "remote/sftp/SshKeyFile.h"
#include "remote/sftp/SshLoginErrors.h"

#include <algorithm>
#include <cstdlib>
#include <libssh2.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>

namespace tarnwick {
namespace {

// Reads libssh2's last error for the session. When libssh2 gives no text, the message falls back
// to "SSH error <code>".
Error sessionError(LIBSSH2_SESSION* session) {
    char* text = nullptr;
    const int code = libssh2_session_last_error(session, &text, nullptr, 0);
    return Error(sftp_errors::kLibssh2Domain, code,
                 text != nullptr && *text != '\0' ? text : "SSH error " + std::to_string(code));
}

// Only these two codes count as a plain refusal that lets the next key be tried; every other code
// is handled as a failure.
bool refusedByServer(int code) noexcept {
    return code == LIBSSH2_ERROR_AUTHENTICATION_FAILED || code == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED;
}

// A failure of the connection itself, not of the key offered.
bool connectionFailure(std::int64_t code) noexcept {
    // EAGAIN is listed too, so a session that would block is taken as a connection problem rather
    // than a rejected key.
    return code == LIBSSH2_ERROR_TIMEOUT || code == LIBSSH2_ERROR_SOCKET_TIMEOUT ||
           code == LIBSSH2_ERROR_SOCKET_SEND || code == LIBSSH2_ERROR_SOCKET_RECV ||
           code == LIBSSH2_ERROR_SOCKET_DISCONNECT || code == LIBSSH2_ERROR_BAD_SOCKET ||
           code == LIBSSH2_ERROR_EAGAIN;
}

// The keys the server refused, for the message that says so.
struct Refusals {
    std::vector<std::string> names;
    bool rsa = false;
};

bool isSocket(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

struct AgentDeleter {
    void operator()(LIBSSH2_AGENT* agent) const noexcept {
        libssh2_agent_disconnect(agent);
        libssh2_agent_free(agent);
    }
};

// Tries the agent's keys in its order; returns how it logged in, or none when the server took none.
std::optional<std::string> logInWithAgent(LIBSSH2_SESSION* session, const SshLogin& login, Refusals& tried) {
    const auto socket = sshAgentSocket();
    if (!socket)
        throw sftp_errors::agentNotRunning();
    // The deleter disconnects and frees the agent on every way out, including the throws below.
    std::unique_ptr<LIBSSH2_AGENT, AgentDeleter> agent(libssh2_agent_init(session));
    if (!agent)
        throw sessionError(session);
    libssh2_agent_set_identity_path(agent.get(), socket->c_str());
    if (libssh2_agent_connect(agent.get()) != 0)
        throw sftp_errors::agentUnreachable(*socket, sessionError(session).message());
    if (libssh2_agent_list_identities(agent.get()) != 0)
        throw sftp_errors::agentUnreachable(*socket, sessionError(session).message());
    // With identitiesOnly, an agent identity is used only when its blob equals the .pub blob
    // beside one of the login's key files.
    std::vector<std::string> allowed;
    for (const auto& key : login.keys)
        allowed.push_back(publicKeyBlobBeside(key.path));
    libssh2_agent_publickey* identity = nullptr;
    libssh2_agent_publickey* previous = nullptr;
    bool any = false;
    // Each call moves on from the previous identity and returns nonzero once the list is done.
    while (libssh2_agent_get_identity(agent.get(), &identity, previous) == 0) {
        previous = identity;
        // any is set before the identitiesOnly filter, so an agent that holds only unlisted keys
        // is not reported as empty.
        any = true;
        const std::string blob(reinterpret_cast<const char*>(identity->blob), identity->blob_len);
        if (login.identitiesOnly && std::find(allowed.begin(), allowed.end(), blob) == allowed.end())
            continue;
        const std::string comment = identity->comment != nullptr ? identity->comment : "";
        const auto name =
            "the SSH agent's key " + (comment.empty() ? std::string("without a comment") : comment);
        if (libssh2_agent_userauth(agent.get(), login.username.c_str(), identity) == 0)
            return name;
        const auto error = sessionError(session);
        // A refusal, or an agent protocol error, moves on to the next identity; any other error
        // ends the whole login.
        if (!refusedByServer(static_cast<int>(error.code())) && error.code() != LIBSSH2_ERROR_AGENT_PROTOCOL)
            throw error;
        tried.names.push_back(name);
        tried.rsa = tried.rsa || isRsaPublicKeyBlob(blob);
    }
    // Under identitiesOnly an empty agent is no error, because the listed key files may still
    // work.
    if (!any && !login.identitiesOnly)
        throw sftp_errors::agentHasNoKeys(*socket);
    return std::nullopt;
}

// Offers one key file; none when the server refused it. A key that cannot be used throws when the
// user named it, and is passed over (with a log line) otherwise.
std::optional<std::string> logInWithKeyFile(LIBSSH2_SESSION* session, const SshLogin& login,
                                            const SshKeyChoice& choice, Refusals& tried) {
    const auto name = "key " + shownKeyPath(choice.path);
    try {
        const auto key = readPrivateKeyFile(choice.path);
        // An encrypted key with no known passphrase throws a login-domain error, which the catch
        // below skips unless the user named the key.
        if (key.encrypted && !choice.passphrase)
            throw sftp_errors::passphraseNeeded(choice.path);
        // An unencrypted key gets an empty passphrase even when one was supplied.
        const std::string passphrase = key.encrypted ? *choice.passphrase : "";
        if (libssh2_userauth_publickey_frommemory(session, login.username.data(), login.username.size(),
                                                  nullptr, 0, key.text.data(), key.text.size(),
                                                  passphrase.c_str()) == 0)
            return name;
        const auto error = sessionError(session);
        if (refusedByServer(static_cast<int>(error.code()))) {
            tried.names.push_back(name);
            tried.rsa = tried.rsa || key.rsa;
            return std::nullopt;
        }
        // Connection failures end the whole login instead of moving on to the next key.
        if (connectionFailure(error.code()))
            throw error;
        // libssh2 tells a wrong passphrase from a damaged key by text only, and not in every version.
        FPLog::write("SFTP login: " + name + " could not be used: " + error.message());
        // Any remaining error is read as a wrong passphrase for an encrypted key, and as no
        // private key otherwise.
        throw key.encrypted ? sftp_errors::wrongPassphrase(choice.path)
                            : sftp_errors::notAPrivateKey(choice.path);
    } catch (const Error& error) {
        // Errors from other domains, such as libssh2 or the connection, are always rethrown;
        // login-domain errors are rethrown only when keysRequired is set.
        if (login.keysRequired || error.domain() != sftp_errors::kSshLoginDomain)
            throw;
        FPLog::write("SFTP login: " + name + " passed over: " + error.message());
        return std::nullopt;
    }
}

// Example: {"key ~/.ssh/a", "key ~/.ssh/b"} gives "key ~/.ssh/a, key ~/.ssh/b", and an empty list
// gives the sentence that no key was found.
std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "no key was found to offer" : text;
}

} // namespace

std::optional<std::string> sshAgentSocket() {
    // An empty SSH_AUTH_SOCK counts as unset, and the folders below XDG_RUNTIME_DIR are searched
    // instead.
    if (const char* socket = std::getenv("SSH_AUTH_SOCK"); socket != nullptr && *socket != '\0')
        return std::string(socket);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return std::nullopt;
    // systemd's ssh-agent unit, GNOME's keyring and gcr, and gpg-agent's SSH socket.
    for (const char* place : {"ssh-agent.socket", "gcr/ssh", "keyring/ssh", "gnupg/S.gpg-agent.ssh"}) {
        // The first socket found in this order wins; with XDG_RUNTIME_DIR=/run/user/1000,
        // /run/user/1000/ssh-agent.socket is checked first.
        const auto path = std::string(runtime) + "/" + place;
        if (isSocket(path))
            return path;
    }
    return std::nullopt;
}

std::string logIn(LIBSSH2_SESSION* session, const SshLogin& login, const std::string& host) {
    Refusals tried;
    if (login.useAgent) {
        // A missing, unreachable or empty agent ends the login only when there are no key files to
        // try; libssh2 errors always end it.
        try {
            if (auto how = logInWithAgent(session, login, tried))
                return *how;
        } catch (const Error& error) {
            // Without keys of its own the login rests on the agent alone: say what is wrong with it.
            if (login.keys.empty() || error.domain() != sftp_errors::kSshLoginDomain)
                throw;
            FPLog::write("SFTP login: agent not used: " + error.message());
        }
    }
    // Key files are tried after the agent, into the same Refusals, so the final message names
    // refused agent keys and key files together.
    for (const auto& key : login.keys)
        if (auto how = logInWithKeyFile(session, login, key, tried))
            return *how;
    // A failed password login throws libssh2's own error, not noKeyAccepted, so its message lists
    // no keys.
    if (login.password) {
        if (libssh2_userauth_password_ex(session, login.username.data(),
                                         static_cast<unsigned>(login.username.size()), login.password->data(),
                                         static_cast<unsigned>(login.password->size()), nullptr) != 0)
            throw sessionError(session);
        return "password";
    }
    throw sftp_errors::noKeyAccepted(login.username, host, listed(tried.names), tried.rsa);
}

} // namespace tarnwick
