#pragma once

#include <QWidget>

namespace tarnwick::ui {

// The help window: what Tarnwick does and how to use it, with the secure folder and privacy notes in
// groups that open on demand.
class HelpWindow final : public QWidget {
public:
    explicit HelpWindow(QWidget* parent = nullptr);
};

} // namespace tarnwick::ui
