/*
 * Builds the help window: the cloud icon, the main help text and two groups whose headings open
 * and close their text. All of it is stacked in a content widget inside a frameless scroll area.
 * Each text is a word-wrapped, selectable rich-text label.
 */
#include "ui/HelpWindow.h"

#include "app/MenuBarStatus.h"
#include "ui/CloudStatusImage.h"
#include "ui/HelpTexts.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick::ui {
namespace {

// Scales the widget's font by 1.25, so 10 pt becomes 12.5 pt; both headings and body texts use it.
QFont title3Font(const QWidget* widget) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    return font;
}

QLabel* helpText(const char* objectName, const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setFont(title3Font(parent));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A heading that opens and closes the text below it; closed at first.
QWidget* collapsibleGroup(const char* objectName, const QString& title, const char* text, QWidget* parent) {
    auto* group = new QWidget(parent);
    group->setObjectName(objectName);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* toggle = new QToolButton(group);
    toggle->setObjectName(QString(objectName) + "Toggle");
    toggle->setText(title);
    toggle->setFont(title3Font(parent));
    toggle->setCheckable(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setAutoRaise(true);
    // The body's name is the group's name plus "Text", as in "secureFolderGroupText". The
    // temporary UTF-8 buffer lives until helpText returns.
    auto* body = helpText((QString(objectName) + "Text").toUtf8().constData(), text, group);
    body->setVisible(false);
    // Using the group as context drops this connection together with the group.
    QObject::connect(toggle, &QToolButton::toggled, group, [toggle, body](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        body->setVisible(open);
    });
    layout->addWidget(toggle);
    layout->addWidget(body);
    return group;
}

} // namespace

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle("Help");
    setObjectName("helpWindow");
    setMinimumSize(640, 520);
    // It has no parent yet; the scroll area takes ownership in setWidget below.
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);

    auto* icon = new QLabel(content);
    icon->setObjectName("appIcon");
    // 64 is one of the sizes makeCloudStatusImage renders, so the pixmap needs no scaling.
    icon->setPixmap(makeCloudStatusImage(MenuBarCloudIconAppearance::neutral).pixmap(64, 64));
    icon->setContentsMargins(0, 0, 0, 4);
    stack->addWidget(icon);
    stack->addWidget(helpText("helpText", HelpTexts::kMain, content));
    stack->addWidget(
        collapsibleGroup("secureFolderGroup", "Secure Folder (optional)", HelpTexts::kSecureFolder, content));
    stack->addWidget(collapsibleGroup("privacyGroup", "Privacy", HelpTexts::kPrivacy, content));
    stack->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

} // namespace tarnwick::ui
