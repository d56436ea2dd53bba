#pragma once

#include "remote/SyncRemoteClient.h"
#include "sync/SyncExecution.h"
#include "sync/TransferTasks.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace tarnwick::SyncEngine {

// The run's client and the extra connections that concurrent transfers use, opened on first need (side
// by side) and kept for the rest of the run (downloads and uploads share them).
class RunConnections {
public:
    explicit RunConnections(const SyncExecutionContext& context);
    ~RunConnections();

    // Up to `count` clients, the run's own first; fewer when no more connections can be opened.
    std::vector<SyncRemoteClient*> clientsFor(std::size_t count);

private:
    const SyncExecutionContext& context_;
    std::vector<std::unique_ptr<SyncRemoteClient>> extraClients_;
    bool cannotOpenMore_ = false;
};

namespace detail {

// Results of one batch, handed from the transfer threads to the run's thread in arrival order.
template <typename Planned> class ResultQueue {
public:
    void push(const Planned& item, TransferOutcome outcome) {
        {
            std::lock_guard lock(mutex_);
            results_.emplace_back(&item, std::move(outcome));
        }
        arrived_.notify_one();
    }

    std::pair<const Planned*, TransferOutcome> pop() {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [this] { return !results_.empty(); });
        auto result = std::move(results_.front());
        results_.pop_front();
        return result;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::pair<const Planned*, TransferOutcome>> results_;
};

} // namespace detail

// Runs transfers on up to three clients at once and hands every result to `finished` on the calling
// thread as it arrives. The transfers go in batches of as many files as the client serves in one go
// (one file where batches gain nothing), but of no more than a third of the files; each client works on
// its own thread through its share of the batches (batch i goes to client i modulo the clients there
// are) without waiting for the others. When no more connections can be opened, the clients there are
// share the batches.
inline constexpr std::size_t kConcurrentTransfers = 3;

template <typename Planned>
using ShareTransfer =
    std::function<void(std::span<const Planned>, SyncRemoteClient&, const TransferDone<Planned>&)>;

template <typename Planned>
void runConcurrently(const std::vector<Planned>& items, RunConnections& connections,
                     const ShareTransfer<Planned>& transfer,
                     const std::function<void(const Planned&, const TransferOutcome&)>& finished) {
    if (items.empty())
        return;
    // No batch larger than an even share, so a few files still spread over the connections.
    const auto evenShare = (items.size() + kConcurrentTransfers - 1) / kConcurrentTransfers;
    const auto perBatch = std::clamp<std::size_t>(
        evenShare, 1, std::max<std::size_t>(1, connections.clientsFor(1).front()->filesPerBatch()));
    const auto batches = (items.size() + perBatch - 1) / perBatch;
    const auto clients = connections.clientsFor(std::min(kConcurrentTransfers, batches));
    const std::span<const Planned> all(items);
    detail::ResultQueue<Planned> results;
    std::vector<std::jthread> threads;
    for (std::size_t slot = 0; slot < clients.size(); ++slot)
        threads.emplace_back([&, slot] {
            for (std::size_t batch = slot; batch < batches; batch += clients.size()) {
                const auto start = batch * perBatch;
                transfer(all.subspan(start, std::min(perBatch, items.size() - start)), *clients[slot],
                         [&results](const Planned& item, TransferOutcome outcome) {
                             results.push(item, std::move(outcome));
                         });
            }
        });
    for (std::size_t received = 0; received < items.size(); ++received) {
        const auto [item, outcome] = results.pop();
        finished(*item, outcome);
    }
}

} // namespace tarnwick::SyncEngine
