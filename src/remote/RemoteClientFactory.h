#pragma once

#include "config/AppGroupConfig.h"
#include "remote/SyncRemoteClient.h"

#include <memory>

namespace tarnwick {

// A new, unconnected client for the account's protocol: SFTP with the saved capabilities, FTPS with
// the certificate choice, TLS mode and capabilities, WebDAV as it is. A run owns it until its end.
std::unique_ptr<SyncRemoteClient> makeRemoteClient(const AppGroupConfig& config);

// Whether the account says whom to log in as: its user name, or, for SFTP, a Host entry of
// ~/.ssh/config naming its host (which gives the user, or OpenSSH's default, the local one). Never throws.
bool loginNameKnown(const AppGroupConfig& config) noexcept;

} // namespace tarnwick
