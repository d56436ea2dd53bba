#pragma once

#include "config/AppGroupConfig.h"
#include "remote/ConnectionTester.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// What the settings window's connection form holds, as typed; the rules below turn it into a
// configuration, so every front end reads a form the same way.
struct ConnectionFormFields {
    SyncProtocol protocolType = SyncProtocol::sftp;
    FTPSMode ftpsMode = FTPSMode::explicitTLS;
    std::string host;
    std::string portStr;
    std::string username;
    std::string password;
    std::string rootPath;
    bool verifyFTPSCertificate = true;
    bool secureFolderEnabled = false;
    SecureFolderKeyMode secureFolderKeyMode = SecureFolderKeyMode::autoKeychain;
    RemoteCapabilities remoteCapabilities;
    std::string secureFolderPassword;
    bool secureFolderRememberOnDevice = true;
    // SFTP login: the method, the key file (path as shown) with the passphrase typed for it (empty =
    // keep the saved one), and the jump host.
    SftpAuthMethod sftpAuthMethod = SftpAuthMethod::password;
    std::string sshKeyFile;
    std::string sshKeyPassphrase;
    std::string sshJumpHost;
};

namespace ConnectionForm {

// A decimal integer with an optional leading "+" or "-", nothing else (no blanks); none otherwise.
std::optional<std::int64_t> parseInteger(std::string_view text) noexcept;

// The configuration the form describes: trimmed host, user name and root, the password as typed, not
// tested. None when the port is not a number from 1 to 65535.
std::optional<AppGroupConfig> currentConfig(const ConnectionFormFields& form);

// The port a connection test uses: the field's number unchecked (the tester judges it), or the
// protocol's usual port when the field holds none (21 for FTPS whatever its mode).
std::int64_t testPort(const ConnectionFormFields& form);

// The configuration a connection test of the form uses: as currentConfig, but with testPort() and no
// range check (the tester judges the port).
AppGroupConfig testConfig(const ConnectionFormFields& form);

// The port text the form shows after the protocol or the FTPS mode changes.
std::string portTextFor(SyncProtocol protocol, FTPSMode ftpsMode);

// Why the form's test cannot start ("Root path is required for SFTP"), or none.
std::optional<std::string> testRefusal(const ConnectionFormFields& form);

// Why "Save" cannot save the form, in the order the checks run: "Invalid port", "Root path is required
// for SFTP", "Choose a key file" (SFTP by key file), "Enter a password for Secure Folder"; none when it
// can.
std::optional<std::string> saveRefusal(const ConnectionFormFields& form);

// Saves the passphrase typed for the form's key file (SFTP by key file) in the secret store; nothing
// when none was typed. Returns a warning when no store took it. Blocking (keyring): off the main thread.
std::optional<std::string> storeKeyPassphrase(const ConnectionFormFields& form) noexcept;

// The options a connection test of the form uses: the passphrase typed for the key, if any.
ConnectionTester::ConnectionTestOptions testOptions(const ConnectionFormFields& form);

} // namespace ConnectionForm
} // namespace tarnwick
