#include "remote/RemoteClientFactory.h"

#include "platform/Error.h"
#include "remote/sftp/SFTPClient.h"
#include "remote/webdav/WebDAVClient.h"

namespace tarnwick {
namespace {

Error notInThisBuild(SyncProtocol protocol) {
    return Error(kAppErrorDomain, 7,
                 "Syncing " + std::string(rawValue(protocol)) + " accounts is not available in this build yet.");
}

} // namespace

std::unique_ptr<SyncRemoteClient> makeRemoteClient(const AppGroupConfig& config) {
    switch (config.protocolType) {
    case SyncProtocol::sftp:
        return std::make_unique<SFTPClient>(config.remoteCapabilities);
    case SyncProtocol::webdav:
        return std::make_unique<WebDAVClient>();
    case SyncProtocol::ftps:
        throw notInThisBuild(config.protocolType);
    }
    throw notInThisBuild(config.protocolType);
}

} // namespace tarnwick
