#include "remote/sftp/SftpChannelLimits.h"

#include <map>
#include <mutex>

namespace tarnwick::sftp_channel_limits {
namespace {

// A run's connections open side by side, so they learn from several threads.
std::mutex guard;
std::map<std::string, std::size_t>& limits() noexcept {
    static std::map<std::string, std::size_t> byServer;
    return byServer;
}

} // namespace

std::optional<std::size_t> known(const std::string& server) noexcept {
    const std::lock_guard lock(guard);
    if (const auto found = limits().find(server); found != limits().end())
        return found->second;
    return std::nullopt;
}

void learn(const std::string& server, std::size_t channels) noexcept {
    try {
        const std::lock_guard lock(guard);
        limits()[server] = channels;
    } catch (...) {
        // Not remembered: the next connection meets the refusal again, as this one did.
    }
}

} // namespace tarnwick::sftp_channel_limits
