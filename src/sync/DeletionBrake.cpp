#include "sync/DeletionBrake.h"

namespace tarnwick::SyncEngine {
namespace {

bool tooMany(std::size_t deletions, std::size_t journalFiles) noexcept {
    return deletions > kDeletionsAlwaysAllowed && deletions * 2 > journalFiles;
}

} // namespace

std::optional<std::string> massDeletionStop(const SyncPlan& plan, std::size_t journalFiles) {
    const auto onDrive = plan.localDeletions.size(), onServer = plan.remoteDeletions.size();
    if (!tooMany(onDrive, journalFiles) && !tooMany(onServer, journalFiles))
        return std::nullopt;
    return "This sync would delete " + std::to_string(onDrive) + " file(s) on the drive and " +
           std::to_string(onServer) + " on the server, more than half of the " +
           std::to_string(journalFiles) +
           " synced files, so nothing was changed. If these deletions are intended, allow them with "
           "\"tarnwick-cli sync --allow-deletions\".";
}

} // namespace tarnwick::SyncEngine
