/*
 * Maps each sync protocol to the fixed name shown to users; a value outside the enumeration yields
 * an empty view.
 */
#include "config/ProtocolNames.h"

namespace tarnwick {

std::string_view protocolDisplayName(SyncProtocol value) noexcept {
    switch (value) {
    case SyncProtocol::sftp:
        return "SFTP";
    case SyncProtocol::ftps:
        return "FTPS";
    case SyncProtocol::webdav:
        return "WebDAV";
    }
    return {};
}

} // namespace tarnwick
