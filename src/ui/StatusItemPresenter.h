#pragma once

#include "app/MenuBarStatusManager.h"

#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::ui {

// Keeps the tray icon and its tooltip in step with the status model. Redraws are coalesced: every
// refresh replaces the one pending redraw on the main queue, and a redraw whose appearance and tooltip
// equal the last one's does nothing. Images are drawn once per appearance into the model's cache.
class StatusItemPresenter {
public:
    using Apply = std::function<void(const QIcon& icon, const QString& tooltip)>;

    StatusItemPresenter(MenuBarStatusManager& model, Apply apply);

    // Schedules one redraw on the main queue, replacing one scheduled before.
    void refresh();
    // Redraws now when the signature changed.
    void applyIfNeeded();
    // Forgets the last signature, so the next redraw draws.
    void forgetSignature() { lastSignature_.reset(); }

private:
    QIcon imageFor(MenuBarCloudIconAppearance appearance);

    MenuBarStatusManager& model_;
    Apply apply_;
    std::optional<std::string> lastSignature_;
    std::uint64_t pendingGeneration_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarnwick::ui
