/*
 * A window that shows a log read through the LogAccess callbacks, with a row of switches and
 * buttons, two dim monospaced lines and a scrolling label for the log body. While the window is
 * shown, a timer calls loadLog every few seconds. loadLog hands the read to a worker thread, and
 * the future watcher brings the text back to applyLoadedText on the window's thread.
 * applyLoadedText splits off the first line, and showContent then picks what the log box shows.
 * The loading_ flag keeps reads from overlapping and tells showContent whether to show a
 * placeholder.
 */
#include "ui/DebugLogWindow.h"

#include "app/AppVersionLine.h"
#include "config/FPLog.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace tarnwick::ui {
namespace {

constexpr const char* kDebugLoggingKey = "Tarnwick.debugLogging";
constexpr const char* kResetLogOnStartKey = "Tarnwick.resetLogOnStart";
constexpr int kReloadIntervalMilliseconds = 3000;

// Both dim lines use the system fixed font at 85 percent of its size and the placeholder colour,
// and they can be selected for copying.
QLabel* dimmedMonospacedLabel(const char* objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// The read closure is called on a worker thread by loadLog, so FPLog::read runs off the main
// thread; clear runs on the main thread.
DebugLogWindow::LogAccess DebugLogWindow::debugLog() {
    return {[] { return FPLog::read(); }, [] { FPLog::clear(); }};
}

DebugLogWindow::DebugLogWindow(LogAccess log, QWidget* parent) : QWidget(parent), log_(std::move(log)) {
    setWindowTitle("Debug");
    setObjectName("debugWindow");
    setMinimumSize(480, 360);
    // The layout must exist before buildControlRow, which fetches it through layout() and adds the
    // control row as its first item.
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    buildControlRow();

    appSupportLine_ = dimmedMonospacedLabel("appSupportLine", this);
    layout->addWidget(appSupportLine_);
    auto* version = dimmedMonospacedLabel("versionLine", this);
    version->setText(QString::fromStdString(appVersionLine()));
    layout->addWidget(version);

    logBox_ = new QLabel(this);
    logBox_->setObjectName("logBox");
    logBox_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    logBox_->setTextFormat(Qt::PlainText);
    logBox_->setMargin(6);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("logScroll");
    scroll->setWidget(logBox_);
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(220);
    scroll->setBackgroundRole(QPalette::Base);
    layout->addSpacing(4);
    layout->addWidget(scroll, 1);
    layout->addSpacing(8);

    auto* caption =
        new QLabel("When Debug is on, app and sync steps are logged here. Use Refresh to reload.", this);
    caption->setObjectName("caption");
    caption->setForegroundRole(QPalette::PlaceholderText);
    QFont small = caption->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    caption->setFont(small);
    caption->setWordWrap(true);
    layout->addWidget(caption);

    // The watcher's finished signal arrives on the window's thread, and this window as context
    // drops the connection when the window goes.
    QObject::connect(&loader_, &QFutureWatcher<QString>::finished, this,
                     [this] { applyLoadedText(loader_.result()); });
    reloadTimer_.setInterval(kReloadIntervalMilliseconds);
    QObject::connect(&reloadTimer_, &QTimer::timeout, this, [this] { loadLog(); });
    // Nothing has been loaded yet and loading_ is false, so this shows "(empty)" until the first
    // read returns.
    showContent();
}

DebugLogWindow::~DebugLogWindow() {
    // The read holds no reference to the window, but its result must not arrive after it is gone.
    loader_.waitForFinished();
}

void DebugLogWindow::buildControlRow() {
    auto& defaults = UserDefaults::standard();
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 8, 0, 4);
    row->addStretch(1);
    resetOnStart_ = new QCheckBox("Reset on start", this);
    resetOnStart_->setObjectName("resetOnStartSwitch");
    resetOnStart_->setChecked(defaults.boolForKey(kResetLogOnStartKey));
    // The initial setChecked above runs before this connection, so building the window writes
    // nothing back to the defaults.
    QObject::connect(resetOnStart_, &QCheckBox::toggled, this,
                     [](bool on) { UserDefaults::standard().setBool(kResetLogOnStartKey, on); });
    debug_ = new QCheckBox("Debug", this);
    debug_->setObjectName("debugSwitch");
    debug_->setChecked(defaults.boolForKey(kDebugLoggingKey));
    // clicked, unlike toggled, fires only on user action, so Refresh's programmatic setChecked
    // neither saves the setting nor writes the log line.
    QObject::connect(debug_, &QCheckBox::clicked, this, [this](bool on) { debugSwitched(on); });
    row->addWidget(resetOnStart_);
    row->addWidget(debug_);
    const std::pair<const char*, std::function<void()>> buttons[] = {
        {"Refresh",
         [this] {
             // The Debug switch is re-read from the defaults in case the setting changed elsewhere
             // since the window was built.
             debug_->setChecked(UserDefaults::standard().boolForKey(kDebugLoggingKey));
             loadLog();
         }},
        {"Copy", [this] { QApplication::clipboard()->setText(logText_); }},
        {"Clear log",
         [this] {
             // When a read is already under way, loadLog returns at once, and the cleared log
             // appears on the next reload.
             log_.clear();
             loadLog();
         }},
    };
    for (const auto& [title, action] : buttons) {
        auto* button = new QPushButton(title, this);
        // Object names drop spaces and lower-case the title, so "Clear log" becomes
        // "clearlogButton".
        button->setObjectName(QString(title).remove(' ').toLower() + "Button");
        QObject::connect(button, &QPushButton::clicked, this, action);
        row->addWidget(button);
    }
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

void DebugLogWindow::debugSwitched(bool on) {
    // The setting is saved before the log line is written.
    UserDefaults::standard().setBool(kDebugLoggingKey, on);
    if (on)
        FPLog::write("[App] Debug ON \u2013 app and sync steps are now logged");
}

void DebugLogWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    loadLog();
    reloadTimer_.start();
}

void DebugLogWindow::hideEvent(QHideEvent* event) {
    // A closed window stays alive for the next opening; it reads nothing while nobody looks.
    reloadTimer_.stop();
    QWidget::hideEvent(event);
}

void DebugLogWindow::loadLog() {
    if (loading_)
        return;
    loading_ = true;
    showContent();
    // The lambda captures a copy of the read function, not the window, so the worker thread never
    // touches window members.
    loader_.setFuture(QtConcurrent::run([read = log_.read] { return QString::fromStdString(read()); }));
}

void DebugLogWindow::applyLoadedText(const QString& text) {
    // For "A\nB\nC" the label gets "A" and the log box "B\nC". Text without a line feed goes
    // wholly to the label, leaving the box "(empty)".
    const auto lineFeed = text.indexOf('\n');
    appSupportLine_->setText(lineFeed < 0 ? text : text.left(lineFeed));
    debugContent_ = lineFeed < 0 ? QString() : text.mid(lineFeed + 1);
    // The full text, first line included, is kept for Copy and logText().
    logText_ = text;
    loading_ = false;
    showContent();
}

void DebugLogWindow::showContent() {
    // The placeholder appears only before any content has arrived; later reloads keep showing the
    // old text until the new one replaces it.
    if (loading_ && debugContent_.isEmpty()) {
        logBox_->setText("Loading log\u2026");
        logBox_->setForegroundRole(QPalette::PlaceholderText);
        return;
    }
    logBox_->setForegroundRole(QPalette::WindowText);
    // The fixed font is for log lines; the "(empty)" marker uses the window's normal font.
    logBox_->setFont(debugContent_.isEmpty() ? font() : QFontDatabase::systemFont(QFontDatabase::FixedFont));
    logBox_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    logBox_->setText(debugContent_.isEmpty() ? QString("(empty)") : debugContent_);
}

} // namespace tarnwick::ui
