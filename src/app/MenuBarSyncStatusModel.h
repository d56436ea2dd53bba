/*
 * Adapts the sync engine's status interface to the tray's status manager by forwarding each call
 * to the referenced manager. Only setStatus converts its argument; the other calls pass it on
 * unchanged. Change detection and observer notification happen in the manager, which must outlive
 * this adapter because only a reference is held.
 */
#pragma once

#include "app/MenuBarStatusManager.h"
#include "sync/SyncStatusModel.h"

namespace tarnwick {

// Lets sync runs report to the tray's status model. Main thread only, like the model.
class MenuBarSyncStatusModel final : public SyncStatusModel {
public:
    explicit MenuBarSyncStatusModel(MenuBarStatusManager& model) : model_(model) {}

    void setStatus(SyncRunStatus status) override;
    void setSyncRunActive(bool active) override { model_.setSyncRunActive(active); }
    bool isSyncRunActive() const override { return model_.isSyncRunActive(); }
    void setSyncRunListingProgress(std::int64_t files) override { model_.setSyncRunListingProgress(files); }
    void clearSyncRunListingProgress() override { model_.clearSyncRunListingProgress(); }
    void setSyncRunFileProgress(std::int64_t completed, std::int64_t total) override {
        model_.setSyncRunFileProgress(completed, total);
    }
    void assignLastSyncErrorMessage(std::optional<std::string> message) override {
        model_.assignLastSyncErrorMessage(std::move(message));
    }
    void assignLastSyncResultLine(std::string line) override {
        model_.assignLastSyncResultLine(std::move(line));
    }
    void assignLastRemoteDiskSpace(std::optional<RemoteDiskSpace> space) override {
        model_.assignLastRemoteDiskSpace(space);
    }
    void assignLastSyncFailures(std::vector<SyncFileFailure> failures) override {
        model_.assignLastSyncFailures(std::move(failures));
    }
    // Goes to the process-wide callback, so it redraws the installed status item whichever manager
    // `model_` refers to.
    void notifyStatusChange() override { MenuBarStatusManager::notifyStatusChange(); }

private:
    MenuBarStatusManager& model_;
};

} // namespace tarnwick
