/*
 * Turns the connection form's typed fields into a configuration and decides whether the form may
 * be saved or tested. currentConfig and testConfig share configWithPort and differ only in the
 * port: the first demands 1 to 65535, the second takes any integer or the protocol's usual port.
 * saveRefusal runs currentConfig and testRefusal before its own checks.
 */
#include "app/ConnectionForm.h"
#include "platform/TextTrim.h"
#include "remote/sftp/SshKeyFile.h"
#include "remote/sftp/SshKeyPassphrases.h"

#include <charconv>

namespace tarnwick::ConnectionForm {
namespace {

// Host, user name, root, key file and jump host are trimmed, and the password is kept as typed.
// The Secure Folder password and the key passphrase are left out. The modification time and the
// test flag are cleared, so the result counts as untested.
AppGroupConfig configWithPort(const ConnectionFormFields& form, std::int64_t port) {
    AppGroupConfig config;
    config.host = trimmed(form.host);
    config.port = port;
    config.username = trimmed(form.username);
    config.password = form.password;
    config.rootPath = trimmed(form.rootPath);
    config.protocolType = form.protocolType;
    config.verifyFTPSCertificate = form.verifyFTPSCertificate;
    config.ftpsMode = form.ftpsMode;
    config.secureFolderEnabled = form.secureFolderEnabled;
    config.secureFolderKeyMode = form.secureFolderKeyMode;
    config.remoteCapabilities = form.remoteCapabilities;
    config.lastModified = std::nullopt;
    config.connectionTestCompleted = false;
    config.sftpAuthMethod = form.sftpAuthMethod;
    config.sshKeyFile = trimmed(form.sshKeyFile);
    config.sshJumpHost = trimmed(form.sshJumpHost);
    return config;
}

} // namespace

std::optional<std::int64_t> parseInteger(std::string_view text) noexcept {
    bool negative = false;
    // The sign is stripped here and a digit is required next, so "+-5", "--5", " 7" and "+" all
    // give none; from_chars alone would not accept "+". For example, "-42" parses as 42 and
    // returns -42.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A trailing character, such as the "a" in "12a", leaves end short of the text's end. A number
    // beyond the int64 range sets an error. Both give none.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return negative ? -value : value;
}

std::optional<AppGroupConfig> currentConfig(const ConnectionFormFields& form) {
    const auto port = parseInteger(form.portStr);
    // "0", "65536" and "" give none; "22" gives a configuration with port 22.
    if (!port || *port < 1 || *port > 65535)
        return std::nullopt;
    return configWithPort(form, *port);
}

std::int64_t testPort(const ConnectionFormFields& form) {
    if (const auto port = parseInteger(form.portStr))
        return *port;
    // Reached only when the field holds no integer, for example when it is empty. FTPS then tests
    // port 21 even in implicit mode, where portTextFor shows 990.
    switch (form.protocolType) {
    case SyncProtocol::sftp:
        return 22;
    case SyncProtocol::ftps:
        return 21;
    case SyncProtocol::webdav:
        return 443;
    }
    return 22;
}

AppGroupConfig testConfig(const ConnectionFormFields& form) {
    return configWithPort(form, testPort(form));
}

std::string portTextFor(SyncProtocol protocol, FTPSMode ftpsMode) {
    switch (protocol) {
    case SyncProtocol::sftp:
        return "22";
    case SyncProtocol::webdav:
        return "443";
    case SyncProtocol::ftps:
        return ftpsMode == FTPSMode::implicitTLS ? "990" : "21";
    }
    return "22";
}

std::optional<std::string> testRefusal(const ConnectionFormFields& form) {
    if (form.protocolType == SyncProtocol::sftp && trimmed(form.rootPath).empty())
        return "Root path is required for SFTP";
    return std::nullopt;
}

std::optional<std::string> saveRefusal(const ConnectionFormFields& form) {
    if (!currentConfig(form))
        return "Invalid port";
    if (const auto refusal = testRefusal(form))
        return refusal;
    if (form.protocolType == SyncProtocol::sftp && form.sftpAuthMethod == SftpAuthMethod::keyFile &&
        trimmed(form.sshKeyFile).empty())
        return "Choose a key file";
    if (form.secureFolderEnabled && form.secureFolderKeyMode == SecureFolderKeyMode::customPassword &&
        form.secureFolderPassword.empty())
        return "Enter a password for Secure Folder";
    return std::nullopt;
}

namespace {

// A passphrase counts only for SFTP by key file with a non-blank key path. An empty passphrase
// keeps the saved one, so nothing is stored or passed to the test.
bool typedKeyPassphrase(const ConnectionFormFields& form) noexcept {
    return form.protocolType == SyncProtocol::sftp && form.sftpAuthMethod == SftpAuthMethod::keyFile &&
           !trimmed(form.sshKeyFile).empty() && !form.sshKeyPassphrase.empty();
}

} // namespace

std::optional<std::string> storeKeyPassphrase(const ConnectionFormFields& form) noexcept {
    if (!typedKeyPassphrase(form))
        return std::nullopt;
    try {
        // Every exception becomes a returned warning, so nothing escapes the noexcept function;
        // none means the store took the passphrase.
        saveKeyPassphrase(expandedHomePath(trimmed(form.sshKeyFile)), form.sshKeyPassphrase);
        return std::nullopt;
    } catch (const Error& error) {
        return "Saved, but the key's passphrase was not: " + error.message();
    } catch (...) {
        return std::string("Saved, but the key's passphrase was not.");
    }
}

ConnectionTester::ConnectionTestOptions testOptions(const ConnectionFormFields& form) {
    ConnectionTester::ConnectionTestOptions options;
    if (typedKeyPassphrase(form))
        options.sshKeyPassphrase = form.sshKeyPassphrase;
    return options;
}

} // namespace tarnwick::ConnectionForm
