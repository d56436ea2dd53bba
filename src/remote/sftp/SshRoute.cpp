/*
 * Works out how an SFTP account reaches its server by merging the account's values with the
 * matching Host entry of an OpenSSH client configuration. sshRouteFor reads the settings for the
 * account's host and fills the target hop: host, alias, port, user and login. When the account or
 * ProxyJump names a jump host, it parses that text and builds a second hop from the jump host's
 * own entry. Identity file paths get OpenSSH's % tokens and "~" expanded, and each file that
 * exists is paired with its saved passphrase. The account's own values win over the
 * configuration's.
 */
#include "remote/sftp/SshRoute.h"

#include "remote/sftp/SshConfigFile.h"
#include "remote/sftp/SshKeyFile.h"
#include "remote/sftp/SshKeyPassphrases.h"
#include "remote/sftp/SshLoginErrors.h"

#include <charconv>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tarnwick {
namespace {

// The keys OpenSSH offers when the configuration names none.
constexpr const char* kDefaultIdentities[] = {"~/.ssh/id_rsa", "~/.ssh/id_ecdsa", "~/.ssh/id_ed25519",
                                              "~/.ssh/id_dsa"};

// Prefers the passwd entry for the real uid over $USER, and returns empty when neither is found.
std::string localUserName() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name != nullptr)
        return entry->pw_name;
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "";
}

// Empty when HOME is unset, so %d then expands to nothing.
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

// OpenSSH's tokens in IdentityFile: %d home, %u local user, %h remote host, %r remote user, %% itself.
std::string expandedTokens(const std::string& text, const std::string& host, const std::string& user) {
    std::string result;
    for (std::size_t index = 0; index < text.size(); ++index) {
        // A lone "%" at the very end of the text is kept as it is.
        if (text[index] != '%' || index + 1 == text.size()) {
            result += text[index];
            continue;
        }
        // Unknown tokens stay whole: "%x" stays "%x". With user "bob", "id_%r" gives "id_bob".
        switch (text[++index]) {
        case 'd':
            result += homeFolder();
            break;
        case 'u':
            result += localUserName();
            break;
        case 'h':
            result += host;
            break;
        case 'r':
            result += user;
            break;
        case '%':
            result += '%';
            break;
        default:
            result += '%';
            result += text[index];
        }
    }
    return result;
}

std::filesystem::path identityPath(const std::string& written, const std::string& host,
                                   const std::string& user) {
    // Tokens are expanded before "~": "~/.ssh/%h" for host "srv" becomes "~/.ssh/srv", then an
    // absolute path under $HOME.
    return expandedHomePath(expandedTokens(written, host, user));
}

// The configuration's identity files, or OpenSSH's default names where it gives none; files that are
// not there are left out, as OpenSSH leaves them.
std::vector<SshKeyChoice> configuredKeys(const SshHostSettings& settings, const std::string& host,
                                         const std::string& user) {
    // An empty IdentityFile list falls back to the four default names, in OpenSSH's order.
    std::vector<std::string> written = settings.identityFiles;
    if (written.empty())
        written.assign(std::begin(kDefaultIdentities), std::end(kDefaultIdentities));
    std::vector<SshKeyChoice> keys;
    for (const auto& text : written) {
        const auto path = identityPath(text, host, user);
        // An error from exists, such as a folder that cannot be searched, counts as a missing
        // file.
        std::error_code ignored;
        if (std::filesystem::exists(path, ignored))
            keys.push_back({path, savedKeyPassphrase(path)});
    }
    return keys;
}

struct JumpSpec {
    std::string user, host;
    std::optional<std::int64_t> port;
};

JumpSpec parsedJump(const std::string& text) {
    // A comma means a chain of jump hosts, which is refused with its own code, 10.
    if (text.find(',') != std::string::npos)
        throw Error(sftp_errors::kSshLoginDomain, 10,
                    "The jump host \"" + text +
                        "\" is a chain of jump hosts; Tarnwick goes through one only.");
    JumpSpec spec;
    auto rest = text.rfind("ssh://", 0) == 0 ? text.substr(6) : text;
    // The last "@" splits the user from the host, so a user name may itself contain "@".
    if (const auto at = rest.rfind('@'); at != std::string::npos) {
        spec.user = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos)
            throw sftp_errors::badJumpHost(text);
        spec.host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            throw sftp_errors::badJumpHost(text);
    } else {
        // Without brackets, the first ":" ends the host: "gate:2200" leaves ":2200" for the port
        // check.
        const auto colon = rest.find(':');
        spec.host = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon);
    }
    if (!rest.empty()) {
        std::int64_t port = 0;
        // The leading ":" is dropped, and the rest must be all digits within 1..65535, so "gate:"
        // and "gate:22x" are both refused.
        const auto digits = rest.substr(1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (error != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535)
            throw sftp_errors::badJumpHost(text);
        spec.port = port;
    }
    // An empty host, as in "alice@" or ":22", or a user containing a space or tab, is refused.
    if (spec.host.empty() || (!spec.user.empty() && spec.user.find_first_of(" \t") != std::string::npos))
        throw sftp_errors::badJumpHost(text);
    return spec;
}

std::optional<std::string> accountKeyPassphrase(const std::filesystem::path& key,
                                                const SshRouteOptions& options) {
    // A passphrase the user just typed overrides the saved one.
    return options.keyPassphrase ? options.keyPassphrase : savedKeyPassphrase(key);
}

SshLogin targetLogin(const AppGroupConfig& config, const SshHostSettings& settings, const std::string& host,
                     const std::string& user, const SshRouteOptions& options) {
    SshLogin login;
    login.username = user;
    login.identitiesOnly = settings.identitiesOnly.value_or(false);
    switch (config.sftpAuthMethod) {
    case SftpAuthMethod::keyFile: {
        // Code 11 in the login domain: a key-file account must name its file.
        if (config.sshKeyFile.empty())
            throw Error(sftp_errors::kSshLoginDomain, 11,
                        "The account logs in with a key file, but names none. Choose the key file in the "
                        "account's settings, or with: tarnwick-cli accounts set --ssh-key FILE");
        const auto path = expandedHomePath(config.sshKeyFile);
        login.keys.push_back({path, accountKeyPassphrase(path, options)});
        // keysRequired makes an unusable named key fail the login at once instead of being
        // skipped.
        login.keysRequired = true;
        break;
    }
    case SftpAuthMethod::agent:
        login.useAgent = true;
        // With IdentitiesOnly, the configured key files are listed so the agent's identities can
        // be filtered by their .pub files; the same files are then offered after the agent.
        if (login.identitiesOnly)
            login.keys = configuredKeys(settings, host, user);
        break;
    case SftpAuthMethod::password:
        // A password is used when the account has one, or when the host is no Host entry, even if
        // the password is empty. An alias without a password logs in by agent and then the
        // configured or default identity files.
        if (!config.password.empty() || !settings.named) {
            login.password = config.password;
            break;
        }
        login.useAgent = true;
        login.keys = configuredKeys(settings, host, user);
        break;
    }
    return login;
}

SshHop jumpHop(const JumpSpec& spec, const AppGroupConfig& config, const SshRouteOptions& options,
               const std::filesystem::path& configFile) {
    const auto settings = sshHostSettings(configFile, spec.host);
    SshHop hop;
    // HostName may hold tokens, with %h standing for the name as written and %r for nothing:
    // "HostName %h.lan" with jump "gate" gives "gate.lan".
    hop.host = settings.hostName ? expandedTokens(*settings.hostName, spec.host, "") : spec.host;
    // Port priority: the jump text's port, then the Host entry's Port, then 22.
    hop.port = spec.port.value_or(settings.port.value_or(22));
    // User priority: the jump text's user, then the Host entry's User, then the local user.
    hop.login.username = !spec.user.empty() ? spec.user : settings.user.value_or(localUserName());
    hop.namedInConfig = settings.named;
    hop.alias = hop.host != spec.host ? spec.host : "";
    // The jump host knows no account password: it takes the account's key or agent, then its own keys.
    hop.login.identitiesOnly = settings.identitiesOnly.value_or(false);
    // The agent is used for every method except keyFile, so a password account's jump hop still
    // tries the agent.
    hop.login.useAgent = config.sftpAuthMethod != SftpAuthMethod::keyFile;
    if (config.sftpAuthMethod == SftpAuthMethod::keyFile && !config.sshKeyFile.empty()) {
        const auto path = expandedHomePath(config.sshKeyFile);
        hop.login.keys.push_back({path, accountKeyPassphrase(path, options)});
    }
    // The configured keys follow the account's key, and a configured key with the same path as the
    // account's key at the front is skipped, so it is not offered twice.
    for (auto& key : configuredKeys(settings, hop.host, hop.login.username))
        if (hop.login.keys.empty() || hop.login.keys.front().path != key.path)
            hop.login.keys.push_back(std::move(key));
    return hop;
}

} // namespace

SshRoute sshRouteFor(const AppGroupConfig& config, const SshRouteOptions& options) {
    // A given configFile wins over the user's own. When there is neither, empty settings are used
    // and only the account's values apply.
    const auto configFile = options.configFile ? options.configFile : userSshConfigFile();
    const auto settings = configFile ? sshHostSettings(*configFile, config.host) : SshHostSettings{};
    SshRoute route;
    auto& target = route.target;
    target.host = settings.hostName ? expandedTokens(*settings.hostName, config.host, "") : config.host;
    target.alias = target.host != config.host ? config.host : "";
    target.namedInConfig = settings.named;
    // 22 is every new account's port: only another number is the user's own choice.
    target.port = config.port != 22 ? config.port : settings.port.value_or(22);
    // OpenSSH logs in as the local user where nothing names one; an account that is no alias keeps its
    // own (possibly empty) user name, which the connection test asks for.
    const auto user = !config.username.empty() ? config.username
                      : settings.named         ? settings.user.value_or(localUserName())
                                               : settings.user.value_or("");
    // The login is built for the resolved host name, which %h in identity file paths receives.
    target.login = targetLogin(config, settings, target.host, user, options);
    // The account's jump host wins over the configuration's ProxyJump.
    const auto jump = !config.sshJumpHost.empty() ? config.sshJumpHost : settings.proxyJump.value_or("");
    // "none" in either place means no jump, so no jump hop is built.
    if (!jump.empty() && jump != "none")
        route.jump = jumpHop(parsedJump(jump), config, options, configFile.value_or(std::filesystem::path()));
    return route;
}

} // namespace tarnwick
