/*
 * Tops up the run's extra connections to count - 1, opening every missing one at the same time on
 * its own thread. It then returns the run's client followed by as many extras as count needs. A
 * failure to open any connection stops further attempts for the rest of the run.
 */
#include "sync/ConcurrentTransfers.h"

#include "config/FPLog.h"
#include "sync/ErrorText.h"
#include "sync/TransferErrors.h"

#include <exception>

namespace tarnwick::SyncEngine {

RunConnections::RunConnections(const SyncExecutionContext& context) : context_(context) {}

RunConnections::~RunConnections() = default;

// The missing connections are opened side by side: each costs a handshake and a login.
std::vector<SyncRemoteClient*> RunConnections::clientsFor(std::size_t count) {
    // Example: count 3 with one extra already open gives missing 1. A count of 1 or less gives 0,
    // without unsigned underflow.
    const auto missing = count > extraClients_.size() + 1 ? count - 1 - extraClients_.size() : 0;
    if (missing > 0 && !cannotOpenMore_ && context_.openExtraConnection) {
        std::vector<std::unique_ptr<SyncRemoteClient>> opened(missing);
        std::vector<std::exception_ptr> failures(missing);
        {
            // The openers are scoped so that they join before opened and failures are read below.
            std::vector<std::jthread> openers;
            for (std::size_t index = 0; index < missing; ++index)
                openers.emplace_back([&, index] {
                    try {
                        opened[index] = context_.openExtraConnection();
                    } catch (...) {
                        failures[index] = std::current_exception();
                    }
                });
        }
        for (std::size_t index = 0; index < missing; ++index) {
            // Connections that did open are kept, even when others in the same round failed.
            if (opened[index]) {
                extraClients_.push_back(std::move(opened[index]));
                continue;
            }
            // Only the first failure is logged and sets cannotOpenMore_; later failures in the
            // same round are passed over.
            if (cannotOpenMore_)
                continue;
            cannotOpenMore_ = true;
            try {
                // Rethrowing makes the stored failure the current exception, so the log line can
                // describe it.
                std::rethrow_exception(failures[index]);
            } catch (...) {
                FPLog::write("[Sync] could not open another connection for transfers (" +
                             fullErrorDescription(currentErrorAsError()) + "); transfers share " +
                             std::to_string(extraClients_.size() + 1));
            }
        }
    }
    std::vector<SyncRemoteClient*> clients{context_.client};
    // Hands out only as many extras as count needs, even when more are open from an earlier,
    // larger call.
    for (std::size_t index = 0; index + 1 < count && index < extraClients_.size(); ++index)
        clients.push_back(extraClients_[index].get());
    return clients;
}

} // namespace tarnwick::SyncEngine
