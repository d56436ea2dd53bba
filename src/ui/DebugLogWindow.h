#pragma once

#include <QFutureWatcher>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;

namespace tarnwick::ui {

// The debug log window: switches for debug logging and for clearing the log at start, the log text
// reloaded every three seconds off the main thread, and buttons to reload, copy and clear it.
class DebugLogWindow final : public QWidget {
public:
    // Where the log comes from; the application's debug log unless a test says otherwise.
    struct LogAccess {
        std::function<std::string()> read;
        std::function<void()> clear;
    };
    static LogAccess debugLog();

    explicit DebugLogWindow(LogAccess log = debugLog(), QWidget* parent = nullptr);
    ~DebugLogWindow() override;

    // Reads the log in the background unless a read is already under way.
    void loadLog();
    bool isLoading() const noexcept { return loading_; }
    bool isReloading() const noexcept { return reloadTimer_.isActive(); }
    const QString& logText() const noexcept { return logText_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildControlRow();
    void applyLoadedText(const QString& text);
    void showContent();
    void debugSwitched(bool on);

    LogAccess log_;
    QFutureWatcher<QString> loader_;
    QTimer reloadTimer_;
    bool loading_ = false;
    QString logText_;
    QString debugContent_;
    QCheckBox* resetOnStart_ = nullptr;
    QCheckBox* debug_ = nullptr;
    QLabel* appSupportLine_ = nullptr;
    QLabel* logBox_ = nullptr;
};

} // namespace tarnwick::ui
