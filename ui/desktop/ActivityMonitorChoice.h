#pragma once

#include "ui/desktop/MutterIdleWatch.h"

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// The global activity monitor that the work button installs. In an X11
// session the XInput2 monitor; in a Wayland session the compositor's idle
// notice, and where the desktop gives none the XInput2 monitor on XWayland
// (which sees input to X applications alone).
//
// The compositor's notice may fail after it started (a refused or unanswered
// Mutter watch, the monitor gone from the bus, a lost Wayland connection): it
// is then not trusted any more, and this object puts the XInput2 monitor in
// its place by itself, with one log line. The work session still holds one
// monitor from Start Work to Stop Work: destroying this removes whichever runs.
// GUI thread.
class ActivityMonitorChoice : public QObject {
    Q_OBJECT
public:
    // Where the monitors look.
    struct Desktop {
        bool wayland = false;
        // Empty: the ones $WAYLAND_DISPLAY and $DISPLAY name.
        std::string waylandDisplay, xDisplay;
        QDBusConnection bus{QString()};
        std::chrono::milliseconds answerWithin = MutterIdleWatch::kAnswerWithin;
        // This process's session.
        static Desktop current();
    };
    // What one choice leaves for the next: a desktop whose notice was missing
    // or failed is not asked (and logged) again at every press of the work
    // button, and the worker is told once that XInput2 sees X applications only.
    struct Lessons {
        bool compositorFailed = false;
        bool toldXInputOnly = false;
    };

    // lessons outlives the choice.
    ActivityMonitorChoice(std::function<void()> handler, Desktop desktop, Lessons& lessons,
                          QObject* parent = nullptr);
    ~ActivityMonitorChoice() override;

    // The monitor that runs now: a CompositorActivityMonitor or a GlobalActivityMonitor.
    QObject* monitor() const { return current.get(); }
    bool onCompositor() const { return compositor; }

signals:
    // The compositor's notice failed and the XInput2 monitor took its place.
    void fellBack();

private:
    void useXInput();
    void fallBack(const QString& why);

    std::function<void()> handler;
    Desktop desktop;
    Lessons& lessons;
    std::unique_ptr<QObject> current;
    bool compositor = false;
};

// The choice for this process's session, with the process's own lessons.
std::unique_ptr<QObject> makeGlobalActivityMonitor(std::function<void()> handler);
