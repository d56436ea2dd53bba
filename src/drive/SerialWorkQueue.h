#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick::drive {

// One worker thread that runs submitted work in order, one item at a time. The destructor finishes the
// work already submitted, then joins the thread.
class SerialWorkQueue {
public:
    explicit SerialWorkQueue(std::string label);
    ~SerialWorkQueue();
    SerialWorkQueue(const SerialWorkQueue&) = delete;
    SerialWorkQueue& operator=(const SerialWorkQueue&) = delete;

    // Thread-safe.
    void submit(std::function<void()> work);
    const std::string& label() const noexcept { return label_; }

private:
    void runWorker();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> pending_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace tarnwick::drive
