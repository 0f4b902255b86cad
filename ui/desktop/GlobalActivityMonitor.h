#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
namespace platform {
class X11ActivityMonitor;
}

// Calls the handler on the GUI thread for each key press and pointer movement
// anywhere on the X display (XInput2 raw events, see X11ActivityMonitor).
// Live from construction until destruction. Without a display or XInput 2 it
// logs once and calls nothing. The handler must not destroy the monitor.
class GlobalActivityMonitor : public QObject {
    Q_OBJECT
public:
    // Empty display: the one $DISPLAY names.
    explicit GlobalActivityMonitor(std::function<void()> handler, const std::string& display = {},
                                   QObject* parent = nullptr);
    ~GlobalActivityMonitor() override;

    // The display is being watched (open and not lost).
    bool isWatching() const;

private:
    void readEvents();

    std::unique_ptr<platform::X11ActivityMonitor> monitor;
    std::unique_ptr<QSocketNotifier> notifier;
};
