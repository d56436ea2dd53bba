/*
 * Builds the tray menu's entries once, in a fixed order, and keeps pointers to the entries whose
 * text or state changes. Each entry is wired to a callback from the Environment. refresh() runs
 * once at construction and again each time the menu is about to show. It rewrites the account
 * line, the sync row, the sync-now entry and the update entry from the model, the account manager
 * and the update source. A choice is checked again when it is made, and ends in a beep when it
 * cannot be carried out.
 */
#include "ui/StatusMenu.h"

#include "app/AppNotifications.h"
#include "app/StatusMenuContent.h"

namespace tarnwick::ui {

StatusMenu::StatusMenu(Environment environment) : environment_(std::move(environment)) {
    // With a null action, addEntry connects nothing, so the account line only displays text and is
    // disabled below.
    accountLine_ = addEntry("accountLine", {}, nullptr);
    accountLine_->setEnabled(false);
    syncRow_ = addEntry("syncRow", "Sync: OK", [this] { environment_.toggleSyncPaused(); });
    // Checked means sync is not paused; refresh() sets the mark.
    syncRow_->setCheckable(true);
    menu_.addSeparator();
    syncNow_ = addEntry("syncNow", "Sync now", [this] { syncNowChosen(); });
    openDrive_ = addEntry("openDrive", "Open Drive", [this] { openDriveChosen(); });
    addEntry(kSettingsWindowId, "Settings", [this] {
        environment_.openWindow(kSettingsWindowId);
    })->setShortcut(QKeySequence("Ctrl+,"));
    menu_.addSeparator();
    update_ = addEntry("appUpdate", {}, [this] {
        if (updates_ && updates_->offersUpdate())
            updates_->installPendingUpdate();
    });
    for (const auto* id : {kHelpWindowId, kDebugWindowId, kUninstallWindowId})
        addEntry(id, QString::fromStdString(windowTitle(id)), [this, id] { environment_.openWindow(id); });
    menu_.addSeparator();
    addEntry("quit", "Quit Tarnwick", [this] { environment_.quit(); })->setShortcut(QKeySequence("Ctrl+Q"));
    QObject::connect(&menu_, &QMenu::aboutToShow, [this] { refresh(); });
    refresh();
}

QAction* StatusMenu::addEntry(const char* objectName, const QString& title, std::function<void()> action) {
    auto* entry = menu_.addAction(title);
    entry->setObjectName(objectName);
    // An entry with an empty action gets no connection. Using menu_ as the context object ties
    // each connection's lifetime to the menu.
    if (action)
        QObject::connect(entry, &QAction::triggered, &menu_, [action = std::move(action)] { action(); });
    return entry;
}

void StatusMenu::refresh() {
    const auto& model = environment_.model;
    accountLine_->setText(QString::fromStdString(
        statusMenuAccountLine(environment_.accounts.currentAccount(), model.lastRemoteDiskSpace())));
    syncRow_->setText(QString::fromStdString(syncRowLabel(model)));
    syncRow_->setChecked(!model.syncPaused());
    // "Open Drive" stays choosable and beeps when the drive is missing, as "Sync now" does when it
    // cannot start; the condition is checked again when chosen.
    openDrive_->setEnabled(true);
    refreshSyncNow();
    refreshUpdate();
}

void StatusMenu::refreshSyncNow() {
    // While a run is active, the entry shows that run's progress line in place of the command and
    // cannot be chosen.
    if (environment_.model.isSyncRunActive()) {
        syncNow_->setText(QString::fromStdString(environment_.model.syncRunProgressDisplayLine()));
        syncNow_->setEnabled(false);
        return;
    }
    syncNow_->setText("Sync now");
    syncNow_->setEnabled(true);
}

void StatusMenu::refreshUpdate() {
    // With no update source, the entry keeps the "checking" title and stays disabled.
    // setUpdateSource() does not refresh, so a new source appears only at the next refresh().
    if (!updates_) {
        update_->setText(QString::fromStdString(checkingUpdateMenuTitle()));
        update_->setEnabled(false);
        return;
    }
    update_->setText(QString::fromStdString(updates_->menuTitle()));
    update_->setEnabled(updates_->offersUpdate());
}

void StatusMenu::syncNowChosen() {
    // The menu may be stale (it refreshes on open); a run must not start from a disabled state.
    if (environment_.model.isSyncRunActive())
        return;
    if (canSyncNow(environment_.model, environment_.accounts))
        environment_.syncNow();
    else
        environment_.beep();
}

void StatusMenu::openDriveChosen() {
    const auto mountPoint = environment_.mountPoint();
    // The mount point is dereferenced only after driveCanBeOpened() accepts it; otherwise the user
    // hears a beep.
    if (driveCanBeOpened(mountPoint))
        environment_.openFolder(*mountPoint);
    else
        environment_.beep();
}

} // namespace tarnwick::ui
