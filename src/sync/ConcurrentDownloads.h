#pragma once

#include "remote/SyncRemoteClient.h"
#include "sync/SyncPlan.h"
#include "sync/TransferTasks.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace tarnwick::SyncEngine {

// Runs downloads in consecutive batches of at most three, each download of a batch on its own thread
// and its own client, and hands every result to `finished` on the calling thread as it arrives. The
// next batch starts once the whole batch has finished. The run's client serves the first download of
// each batch; the others get clients opened on first need and kept for the rest of the run. When no
// more can be opened, a batch's downloads share the clients there are.
class ConcurrentDownloads {
public:
    static constexpr std::size_t kBatchSize = 3;
    using Finished = std::function<void(const PlannedDownload&, const TransferOutcome&)>;

    ConcurrentDownloads(const SyncExecutionContext& context, StorageIssueCollector& issues);
    ~ConcurrentDownloads();

    void run(const std::vector<PlannedDownload>& downloads, const Finished& finished);

private:
    void runBatch(const PlannedDownload* first, std::size_t count, const Finished& finished);
    std::vector<SyncRemoteClient*> clientsFor(std::size_t count);

    const SyncExecutionContext& context_;
    StorageIssueCollector& issues_;
    std::vector<std::unique_ptr<SyncRemoteClient>> extraClients_;
    bool cannotOpenMore_ = false;
};

} // namespace tarnwick::SyncEngine
