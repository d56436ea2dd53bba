/*
 * Runs submitted jobs one at a time, in the order they were submitted, on a single worker thread
 * that the constructor starts. submit and the worker share the pending deque and the stopping flag
 * under one mutex, and the condition variable wakes the worker. The destructor sets stopping, lets
 * the worker drain what is left, then joins it.
 */
#include "drive/SerialWorkQueue.h"

#include "platform/SystemLog.h"

#include <exception>
#include <pthread.h>

namespace tarnwick::drive {

SerialWorkQueue::SerialWorkQueue(std::string label) : label_(std::move(label)) {
    worker_ = std::thread([this] { runWorker(); });
    // Thread names are limited to 15 characters; the label's end is the telling part.
    const auto name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    ::pthread_setname_np(worker_.native_handle(), name.c_str());
}

SerialWorkQueue::~SerialWorkQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void SerialWorkQueue::submit(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }
    wake_.notify_all();
}

void SerialWorkQueue::runWorker() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            // The worker returns only when stopping is set and the deque is empty, so work
            // submitted before destruction still runs.
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (pending_.empty())
                return;
            work = std::move(pending_.front());
            pending_.pop_front();
        }
        try {
            // The job runs outside the lock, so submit never waits on a running job.
            work();
        } catch (const std::exception& failure) {
            // A job owns its failures; one that escapes must not end the process.
            systemLog("[" + label_ + "] a job failed: " + failure.what());
        } catch (...) {
            systemLog("[" + label_ + "] a job failed");
        }
    }
}

} // namespace tarnwick::drive
