/*
 * Keeps the tray icon and tooltip in step with the status model by calling the apply callback on
 * the main queue. refresh() posts a task tagged with a new generation number, and only the task
 * holding the latest number calls applyIfNeeded(). applyIfNeeded() builds a signature from the
 * appearance and tooltip and, when it differs from the last one, takes the image from the model's
 * cache or draws it and caches it.
 */
#include "ui/StatusItemPresenter.h"

#include "platform/MainQueue.h"
#include "ui/CloudStatusImage.h"

namespace tarnwick::ui {

StatusItemPresenter::StatusItemPresenter(MenuBarStatusManager& model, Apply apply)
    : model_(model), apply_(std::move(apply)) {}

void StatusItemPresenter::refresh() {
    // A newer refresh cancels the older one: only the task holding the latest generation redraws.
    const auto generation = ++pendingGeneration_;
    // The weak pointer to alive_ stops a task posted before the presenter was destroyed: lock()
    // fails, and the generation is never read.
    MainQueue::shared().post([this, generation, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock() && generation == pendingGeneration_)
            applyIfNeeded();
    });
}

void StatusItemPresenter::applyIfNeeded() {
    const auto appearance = model_.cloudIconAppearance();
    const std::string tooltip = model_.syncRunStatusItemTooltip();
    // For example, appearance A with tooltip "Up to date" gives "A|Up to date".
    std::string signature = std::string(rawValue(appearance)) + "|" + tooltip;
    if (signature == lastSignature_)
        return;
    lastSignature_ = std::move(signature);
    apply_(imageFor(appearance), QString::fromStdString(tooltip));
}

QIcon StatusItemPresenter::imageFor(MenuBarCloudIconAppearance appearance) {
    if (const auto* cached = model_.cachedCloudImage(appearance))
        if (const auto* icon = std::any_cast<QIcon>(cached))
            return *icon;
    QIcon icon = makeCloudStatusImage(appearance);
    model_.cacheCloudImage(appearance, icon);
    return icon;
}

} // namespace tarnwick::ui
