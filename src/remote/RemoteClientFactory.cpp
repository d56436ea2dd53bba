#include "remote/RemoteClientFactory.h"

#include "platform/Error.h"
#include "remote/ftps/FTPSViaCurlClient.h"
#include "remote/sftp/SFTPClient.h"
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
    throw Error(kAppErrorDomain, 7, "Unknown protocol.");
}

} // namespace tarnwick
