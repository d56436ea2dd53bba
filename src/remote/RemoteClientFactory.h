#pragma once

#include "config/AppGroupConfig.h"
#include "remote/SyncRemoteClient.h"

#include <memory>

namespace tarnwick {

// A new, unconnected client for the account's protocol: SFTP with the saved capabilities, FTPS with
// the certificate choice, TLS mode and capabilities, WebDAV as it is. A run owns it until its end.
std::unique_ptr<SyncRemoteClient> makeRemoteClient(const AppGroupConfig& config);

} // namespace tarnwick
