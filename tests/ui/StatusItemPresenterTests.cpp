/*
 * Checks that the status item presenter merges redraws and draws each cloud appearance only once,
 * and that the cloud renderer gives each appearance its own opaque colour with transparent
 * corners. The Redraws fixture wires a presenter to a fresh status model through a callback that
 * records every tooltip it is handed, so the length of that list counts the draws. applyIfNeeded
 * draws at once, while refresh only queues work that drainEvents later runs. Several changes made
 * before draining therefore end in a single draw.
 */
#include "UiTestSupport.h"
#include "ui/CloudStatusImage.h"
#include "ui/StatusItemPresenter.h"

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

struct Redraws {
    MenuBarStatusManager model;
    std::vector<QString> tooltips;
    // Declared last, so model and tooltips already exist when the presenter is built from them.
    // The callback ignores the icon and records only the tooltip.
    ui::StatusItemPresenter presenter{model,
                                      [this](const QIcon&, const QString& tip) { tooltips.push_back(tip); }};
};

TEST(StatusItemPresenter, TwoChangesBeforeTheQueueRunsRedrawOnce) {
    Redraws redraws;
    // Draws straight away, which gives the first tooltip "Tarnwick" before the run starts.
    redraws.presenter.applyIfNeeded();
    redraws.model.setSyncRunActive(true);
    redraws.presenter.refresh();
    redraws.model.setSyncRunFileProgress(1, 4);
    redraws.presenter.refresh();
    // Both refreshes are still queued at this point. Running them adds one tooltip with the 1/4
    // progress, not one tooltip per refresh.
    drainEvents();
    EXPECT_EQ(redraws.tooltips, (std::vector<QString>{"Tarnwick", "Tarnwick \u2014 1/4 files synced"}));
}

TEST(StatusItemPresenter, AnUnchangedSignatureDrawsNothing) {
    Redraws redraws;
    redraws.presenter.applyIfNeeded();
    redraws.model.setStatus(MenuBarStatus::error); // already error: the appearance stays
    redraws.model.assignLastSyncResultLine("Synced 3 files.");
    redraws.presenter.refresh();
    drainEvents();
    // Only the first draw happened: the result line changes the model but not what the presenter
    // compares, so the queued refresh draws nothing.
    EXPECT_EQ(redraws.tooltips.size(), 1u);
}

TEST(StatusItemPresenter, EachAppearanceIsDrawnOnceIntoTheModelsCache) {
    Redraws redraws;
    redraws.presenter.applyIfNeeded();
    ASSERT_NE(redraws.model.cachedCloudImage(MenuBarCloudIconAppearance::error), nullptr);
    const auto* cached =
        std::any_cast<QIcon>(redraws.model.cachedCloudImage(MenuBarCloudIconAppearance::error));
    ASSERT_NE(cached, nullptr);
    const auto key = cached->cacheKey();
    redraws.model.assignLastSyncResultLine("x");
    // Clears the remembered signature so the next applyIfNeeded draws again even though nothing
    // changed. The cache key check below then shows that the cached icon was reused.
    redraws.presenter.forgetSignature();
    redraws.presenter.applyIfNeeded();
    EXPECT_EQ(
        std::any_cast<QIcon>(redraws.model.cachedCloudImage(MenuBarCloudIconAppearance::error))->cacheKey(),
        key);
    // Only the error appearance has been asked for, so the cache holds exactly one image.
    EXPECT_EQ(redraws.model.cachedCloudImageCount(), 1u);
}

TEST(CloudStatusImage, EachAppearanceHasItsOwnColourAtEverySize) {
    for (const int pixels : {16, 22, 32, 64}) {
        std::vector<QRgb> centres;
        for (const auto appearance :
             {MenuBarCloudIconAppearance::neutral, MenuBarCloudIconAppearance::syncing,
              MenuBarCloudIconAppearance::error}) {
            const QImage image = ui::renderCloud(appearance, pixels);
            // Samples the horizontal centre at 13/22 of the height using integer division: (8, 9)
            // at 16 pixels, (11, 13) at 22, (16, 18) at 32 and (32, 37) at 64.
            const QRgb centre = image.pixel(pixels / 2, pixels * 13 / 22);
            EXPECT_EQ(qAlpha(centre), 255) << pixels;
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "corners stay transparent at " << pixels;
            centres.push_back(centre);
        }
        // Only neighbouring pairs are compared: neutral with syncing, and syncing with error.
        EXPECT_NE(centres[0], centres[1]);
        EXPECT_NE(centres[1], centres[2]);
    }
    const QIcon icon = ui::makeCloudStatusImage(MenuBarCloudIconAppearance::neutral);
    EXPECT_EQ(icon.pixmap(QSize(64, 64)).size(), QSize(64, 64)) << "large sizes are drawn, not scaled up";
}

} // namespace
} // namespace tarnwick::test
