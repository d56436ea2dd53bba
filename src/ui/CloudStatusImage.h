#pragma once

#include "app/MenuBarStatus.h"

#include <QIcon>
#include <QImage>

namespace tarnwick::ui {

// The status icon: a cloud, grey when idle, orange while syncing, red after an error. Drawn as vectors
// at every size a panel asks for, so it stays sharp from 16 to 64 pixels and on HiDPI screens.
QIcon makeCloudStatusImage(MenuBarCloudIconAppearance appearance);
// One square rendering of the cloud, `pixels` wide.
QImage renderCloud(MenuBarCloudIconAppearance appearance, int pixels);

} // namespace tarnwick::ui
