#include "sync/DeletionBrake.h"

#include <string_view>

namespace tarnwick::SyncEngine {
namespace {

constexpr std::string_view kSummaryStart = "This sync would delete ";
constexpr std::string_view kCommandLineAdvice =
    " If these deletions are intended, allow them with \"tarnwick-cli sync --allow-deletions\".";

bool tooMany(std::size_t deletions, std::size_t journalFiles) noexcept {
    return deletions > kDeletionsAlwaysAllowed && deletions * 2 > journalFiles;
}

} // namespace

std::optional<std::string> massDeletionStop(const SyncPlan& plan, std::size_t journalFiles) {
    const auto onDrive = plan.localDeletions.size(), onServer = plan.remoteDeletions.size();
    if (!tooMany(onDrive, journalFiles) && !tooMany(onServer, journalFiles))
        return std::nullopt;
    return std::string(kSummaryStart) + std::to_string(onDrive) + " file(s) on the drive and " +
           std::to_string(onServer) + " on the server, more than half of the " +
           std::to_string(journalFiles) + " synced files, so nothing was changed." +
           std::string(kCommandLineAdvice);
}

std::optional<std::string> massDeletionSummary(const std::string& runMessage) {
    const std::string_view message = runMessage;
    if (!message.starts_with(kSummaryStart) || !message.ends_with(kCommandLineAdvice))
        return std::nullopt;
    return std::string(message.substr(0, message.size() - kCommandLineAdvice.size()));
}

} // namespace tarnwick::SyncEngine
