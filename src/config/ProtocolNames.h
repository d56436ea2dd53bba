#pragma once

#include "config/Enumerations.h"

#include <string_view>

namespace tarnwick {

// The name users read: "SFTP", "FTPS", "WebDAV".
std::string_view protocolDisplayName(SyncProtocol value) noexcept;

} // namespace tarnwick
