/*
 * Splits a list of downloads into batches of kBatchSize and runs each batch with one thread per
 * client. Results come back to the calling thread through a mutex-guarded queue. runBatch starts
 * the threads and then pops exactly count results, calling finished for each in arrival order. The
 * jthreads join when runBatch returns, so the next batch starts only after this one ends.
 * clientsFor adds extra connections lazily and stops trying for good after the first failure.
 */
#include "sync/ConcurrentDownloads.h"

#include "config/FPLog.h"
#include "sync/ErrorText.h"
#include "sync/TransferErrors.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarnwick::SyncEngine {
namespace {

// Results of one batch, handed from the download threads to the run's thread in arrival order.
class ResultQueue {
public:
    void push(const PlannedDownload& download, TransferOutcome outcome) {
        {
            std::lock_guard lock(mutex_);
            // The queue keeps a pointer into the caller's downloads vector, which outlives the
            // batch because run holds it until every batch has returned.
            results_.emplace_back(&download, std::move(outcome));
        }
        // The notify comes after the lock is released, so the woken pop does not block on the
        // mutex.
        arrived_.notify_one();
    }

    std::pair<const PlannedDownload*, TransferOutcome> pop() {
        std::unique_lock lock(mutex_);
        // Blocks until some thread has pushed a result; the predicate also covers spurious
        // wakeups.
        arrived_.wait(lock, [this] { return !results_.empty(); });
        auto result = std::move(results_.front());
        results_.pop_front();
        return result;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::pair<const PlannedDownload*, TransferOutcome>> results_;
};

} // namespace

ConcurrentDownloads::ConcurrentDownloads(const SyncExecutionContext& context, StorageIssueCollector& issues)
    : context_(context), issues_(issues) {}

ConcurrentDownloads::~ConcurrentDownloads() = default;

void ConcurrentDownloads::run(const std::vector<PlannedDownload>& downloads, const Finished& finished) {
    // Example: 7 downloads run as batches starting at 0, 3 and 6, and the last batch has a count
    // of 1.
    for (std::size_t start = 0; start < downloads.size(); start += kBatchSize)
        runBatch(downloads.data() + start, std::min(kBatchSize, downloads.size() - start), finished);
}

void ConcurrentDownloads::runBatch(const PlannedDownload* first, std::size_t count,
                                   const Finished& finished) {
    const auto clients = clientsFor(count);
    ResultQueue results;
    std::vector<std::jthread> threads;
    // Download i goes to client i modulo the clients there are; each thread works through its share.
    for (std::size_t slot = 0; slot < clients.size(); ++slot)
        threads.emplace_back([&, slot] {
            // Example: with 3 downloads and 2 clients, slot 0 handles downloads 0 and 2 and slot 1
            // handles download 1.
            for (std::size_t index = slot; index < count; index += clients.size())
                results.push(first[index], downloadFile(first[index], *clients[slot], context_, issues_));
        });
    // Each download pushes one result, so count pops drain the batch. The jthreads then join when
    // the vector is destroyed at return.
    for (std::size_t received = 0; received < count; ++received) {
        const auto [download, outcome] = results.pop();
        finished(*download, outcome);
    }
}

std::vector<SyncRemoteClient*> ConcurrentDownloads::clientsFor(std::size_t count) {
    // Opens extras until there is one fewer than count, with the run's client making up the rest.
    // It stops after an earlier failure or when no opener is set.
    while (extraClients_.size() + 1 < count && !cannotOpenMore_ && context_.openExtraConnection) {
        try {
            extraClients_.push_back(context_.openExtraConnection());
        } catch (...) {
            // A failure is final for this object: later batches reuse what is already open and
            // never retry.
            cannotOpenMore_ = true;
            FPLog::write("[Sync] could not open another connection for downloads (" +
                         fullErrorDescription(currentErrorAsError()) + "); downloads share " +
                         std::to_string(extraClients_.size() + 1));
        }
    }
    std::vector<SyncRemoteClient*> clients{context_.client};
    // Takes at most count - 1 extras, so a final batch of one uses only the run's client.
    for (std::size_t index = 0; index + 1 < count && index < extraClients_.size(); ++index)
        clients.push_back(extraClients_[index].get());
    return clients;
}

} // namespace tarnwick::SyncEngine
