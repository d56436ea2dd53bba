#pragma once

#include "platform/Error.h"

#include <atomic>

namespace tarnwick {

// A request to stop long work at its next safe point, shared by whoever starts the work (the run
// control, when the application quits) and whatever does it (the remote client of a transfer in
// flight, which looks at it between chunks). Any thread.
class CancellationToken {
public:
    void cancel() noexcept { cancelled_.store(true); }
    bool isCancelled() const noexcept { return cancelled_.load(); }
    // Throws operationCancelled() once cancelled.
    void throwIfCancelled() const {
        if (isCancelled())
            throw operationCancelled();
    }
    // For a child process that is to be killed once cancelled (ChildProcessRequest::cancel).
    const std::atomic<bool>& flag() const noexcept { return cancelled_; }

    // The error a cancelled operation ends with.
    static Error operationCancelled();
    static bool isCancellation(const Error& error) noexcept;

private:
    std::atomic<bool> cancelled_{false};
};

} // namespace tarnwick
