/*
 * Converts a sync run's status into the tray status of the same name; no case here produces
 * `synced`.
 */
#include "app/MenuBarSyncStatusModel.h"

namespace tarnwick {

void MenuBarSyncStatusModel::setStatus(SyncRunStatus status) {
    switch (status) {
    case SyncRunStatus::ok:
        return model_.setStatus(MenuBarStatus::ok);
    case SyncRunStatus::warning:
        return model_.setStatus(MenuBarStatus::warning);
    case SyncRunStatus::error:
        return model_.setStatus(MenuBarStatus::error);
    }
}

} // namespace tarnwick
