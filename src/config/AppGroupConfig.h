#pragma once

#include "config/Enumerations.h"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace tarnwick {

// What the last connection test found out about the server.
struct RemoteCapabilities {
    std::optional<bool> sftpSSHExecSupported;
    FTPSListStrategy ftpsListStrategy = FTPSListStrategy::unknown;
    std::optional<bool> webdavQuotaSupported;
    std::optional<bool> remoteDiskSpaceLikelySupported;

    bool operator==(const RemoteCapabilities&) const = default;
};

// How one account reaches its server. A plain value: copied, compared and coded as JSON.
struct AppGroupConfig {
    std::string host;
    std::int64_t port = 22;
    std::string username;
    std::string password;
    std::string rootPath = "/";
    SyncProtocol protocolType = SyncProtocol::sftp;
    // New accounts verify certificates; decoded records keep what they say.
    bool verifyFTPSCertificate = true;
    FTPSMode ftpsMode = FTPSMode::explicitTLS;
    // Seconds since 1 January 2001 UTC.
    std::optional<double> lastModified;
    bool secureFolderEnabled = false;
    SecureFolderKeyMode secureFolderKeyMode = SecureFolderKeyMode::autoKeychain;
    RemoteCapabilities remoteCapabilities;
    bool connectionTestCompleted = false;
    // SFTP logins other than by password; stored only when set, so password accounts read as before.
    SftpAuthMethod sftpAuthMethod = SftpAuthMethod::password;
    // The private key's path where the user keeps it (never a copy); its passphrase is in the secret
    // store (see remote/sftp/SshKeyPassphrases.h).
    std::string sshKeyFile;
    // One host to connect through: "[user@]host[:port]"; empty = straight to the server.
    std::string sshJumpHost;

    bool operator==(const AppGroupConfig&) const = default;

    // The eight connection fields joined by "|", then, for SFTP logins other than by password or through
    // a jump host, the method, key file and jump host. Holds the password in clear: compare it in
    // memory, never store or log it.
    std::string connectionIdentityFingerprint() const;
    std::string sshLoginIdentity() const;

    // The application's data folder, or none; not created here.
    static std::optional<std::filesystem::path> applicationSupportContainerURL() noexcept;
};

nlohmann::json encodeJSON(const RemoteCapabilities& capabilities);
nlohmann::json encodeJSON(const AppGroupConfig& config);
// Tolerant of older records; throws Error (domain "Tarnwick", code 10) for a record that cannot be read.
RemoteCapabilities decodeRemoteCapabilities(const nlohmann::json& object);
AppGroupConfig decodeAppGroupConfig(const nlohmann::json& object);

} // namespace tarnwick
