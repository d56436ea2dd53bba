/*
 * Blocks SIGTERM, SIGINT and SIGUSR1 and takes them with sigwait on a thread of its own, posting
 * the callback to the main queue once for each SIGTERM or SIGINT. SIGUSR1, sent by the destructor,
 * ends the loop so the thread can be joined.
 */
#include "platform/ShutdownSignals.h"

#include "platform/MainQueue.h"

#include <pthread.h>

namespace tarnwick {
namespace {

sigset_t handledSignals() noexcept {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1); // ends the waiting thread
    return signals;
}

} // namespace

void ShutdownSignals::block() noexcept {
    const auto signals = handledSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

ShutdownSignals::ShutdownSignals(std::function<void()> onSignal) {
    // The signals are blocked before the thread starts, so it inherits the mask that sigwait
    // needs.
    block();
    thread_ = std::thread([onSignal = std::move(onSignal)] {
        const auto signals = handledSignals();
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0 || signal == SIGUSR1)
                return;
            MainQueue::shared().post(onSignal);
        }
    });
}

ShutdownSignals::~ShutdownSignals() {
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
}

} // namespace tarnwick
