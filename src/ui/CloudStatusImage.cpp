#include "ui/CloudStatusImage.h"

#include <QPainter>
#include <QPainterPath>

namespace tarnwick::ui {
namespace {

QColor cloudColor(MenuBarCloudIconAppearance appearance) {
    switch (appearance) {
    case MenuBarCloudIconAppearance::syncing:
        return QColor(0xFF, 0x95, 0x00);
    case MenuBarCloudIconAppearance::error:
        return QColor(0xFF, 0x3B, 0x30);
    case MenuBarCloudIconAppearance::neutral:
        break;
    }
    // A mid grey reads on light and dark panels alike; trays do not tint icons for us.
    return QColor(0x8E, 0x93, 0x9C);
}

// The cloud in a 22 × 22 design grid: three round puffs on a flat, rounded base.
QPainterPath cloudPath() {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addEllipse(QPointF(7.5, 12.5), 4.5, 4.5);
    path.addEllipse(QPointF(12.0, 9.5), 5.5, 5.5);
    path.addEllipse(QPointF(16.5, 13.0), 4.0, 4.0);
    path.addRoundedRect(QRectF(3.0, 12.0, 17.5, 5.0), 2.5, 2.5);
    return path.simplified();
}

} // namespace

QImage renderCloud(MenuBarCloudIconAppearance appearance, int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / 22.0, pixels / 22.0);
    const QColor color = cloudColor(appearance);
    painter.setPen(QPen(color.darker(130), 0.9));
    painter.setBrush(color);
    painter.drawPath(cloudPath());
    return image;
}

QIcon makeCloudStatusImage(MenuBarCloudIconAppearance appearance) {
    QIcon icon;
    for (const int pixels : {16, 22, 24, 32, 44, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(renderCloud(appearance, pixels)));
    return icon;
}

} // namespace tarnwick::ui
