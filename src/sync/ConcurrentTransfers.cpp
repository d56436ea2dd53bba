#include "sync/ConcurrentTransfers.h"

#include "config/FPLog.h"
#include "sync/ErrorText.h"
#include "sync/TransferErrors.h"

namespace tarnwick::SyncEngine {

RunConnections::RunConnections(const SyncExecutionContext& context) : context_(context) {}

RunConnections::~RunConnections() = default;

std::vector<SyncRemoteClient*> RunConnections::clientsFor(std::size_t count) {
    while (extraClients_.size() + 1 < count && !cannotOpenMore_ && context_.openExtraConnection) {
        try {
            extraClients_.push_back(context_.openExtraConnection());
        } catch (...) {
            cannotOpenMore_ = true;
            FPLog::write("[Sync] could not open another connection for transfers (" +
                         fullErrorDescription(currentErrorAsError()) + "); transfers share " +
                         std::to_string(extraClients_.size() + 1));
        }
    }
    std::vector<SyncRemoteClient*> clients{context_.client};
    for (std::size_t index = 0; index + 1 < count && index < extraClients_.size(); ++index)
        clients.push_back(extraClients_[index].get());
    return clients;
}

} // namespace tarnwick::SyncEngine
