/*
 * Builds the client for an account's protocol and tells whether the account names a login user.
 * SFTP takes the whole account, FTPS only the certificate choice, TLS mode and saved capabilities,
 * and WebDAV none of it.
 */
#include "remote/RemoteClientFactory.h"

#include "platform/Error.h"
#include "remote/ftps/FTPSViaCurlClient.h"
#include "remote/sftp/SFTPClient.h"
#include "remote/sftp/SshConfigFile.h"
#include "remote/webdav/WebDAVClient.h"

namespace tarnwick {
std::unique_ptr<SyncRemoteClient> makeRemoteClient(const AppGroupConfig& config) {
    switch (config.protocolType) {
    case SyncProtocol::sftp:
        return std::make_unique<SFTPClient>(config);
    case SyncProtocol::webdav:
        return std::make_unique<WebDAVClient>();
    case SyncProtocol::ftps:
        return std::make_unique<FTPSViaCurlClient>(config.verifyFTPSCertificate, config.ftpsMode,
                                                   config.remoteCapabilities);
    }
    // Reached only when protocolType holds none of the three listed values: an Error of domain
    // kAppErrorDomain, code 7.
    throw Error(kAppErrorDomain, 7, "Unknown protocol.");
}

bool loginNameKnown(const AppGroupConfig& config) noexcept {
    if (!config.username.empty())
        return true;
    // Only SFTP can take its user from ~/.ssh/config; any other protocol, or an SFTP account
    // without a host, gives false.
    if (config.protocolType != SyncProtocol::sftp || config.host.empty())
        return false;
    const auto file = userSshConfigFile();
    // With no user config file the answer is false.
    return file && sshHostSettings(*file, config.host).named;
}

} // namespace tarnwick
