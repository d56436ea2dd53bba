#pragma once

#include "config/AppGroupConfig.h"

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
// for SFTP", "Enter a password for Secure Folder"; none when it can.
std::optional<std::string> saveRefusal(const ConnectionFormFields& form);

} // namespace ConnectionForm
} // namespace tarnwick
