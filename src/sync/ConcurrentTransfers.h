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
#include <thread>
#include <vector>

namespace tarnwick::SyncEngine {

// The run's client and the extra connections that concurrent transfers use, opened on first need and
// kept for the rest of the run (downloads and uploads share them).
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

// Runs transfers in consecutive batches of at most three, each transfer of a batch on its own thread
// and its own client, and hands every result to `finished` on the calling thread as it arrives. The
// next batch starts once the whole batch has finished. When no more connections can be opened, a
// batch's transfers share the clients there are.
inline constexpr std::size_t kTransferBatchSize = 3;

template <typename Planned>
void runInBatches(const std::vector<Planned>& items, RunConnections& connections,
                  const std::function<TransferOutcome(const Planned&, SyncRemoteClient&)>& transfer,
                  const std::function<void(const Planned&, const TransferOutcome&)>& finished) {
    for (std::size_t start = 0; start < items.size(); start += kTransferBatchSize) {
        const auto* first = items.data() + start;
        const auto count = std::min(kTransferBatchSize, items.size() - start);
        const auto clients = connections.clientsFor(count);
        detail::ResultQueue<Planned> results;
        {
            std::vector<std::jthread> threads;
            // Transfer i goes to client i modulo the clients there are; each thread works through its
            // share.
            for (std::size_t slot = 0; slot < clients.size(); ++slot)
                threads.emplace_back([&, slot] {
                    for (std::size_t index = slot; index < count; index += clients.size())
                        results.push(first[index], transfer(first[index], *clients[slot]));
                });
            for (std::size_t received = 0; received < count; ++received) {
                const auto [item, outcome] = results.pop();
                finished(*item, outcome);
            }
        }
    }
}

} // namespace tarnwick::SyncEngine
