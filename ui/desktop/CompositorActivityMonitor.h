#pragma once

#include "ui/desktop/MutterIdleWatch.h"

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;
namespace platform {
class WaylandIdleNotifier;
}

// Input anywhere in a Wayland session, as the compositor reports it, for the
// work session's idle count: the compositor only says when a second has passed
// without input and when input comes back. The handler is called on the GUI
// thread at every return, at every start of a quiet second (the last input was
// a second ago), and once a second while input goes on, so that the count
// restarts from 0 at most about a second after the real last input. Every
// kind of input counts here, clicks and scrolling too.
//
// The compositor's own ext-idle-notify-v1 or org_kde_kwin_idle, else GNOME's
// Mutter IdleMonitor on the session bus. Live from construction until
// destruction; without any of them it logs once and calls nothing.
//
// Its notices can fail later: mutter refuses a watch or does not answer, the
// monitor leaves the bus, the Wayland connection is lost. A monitor that
// cannot tell the end of input any more must not go on counting the worker as
// active: it stops calling the handler and says why through failed(), once.
// Whoever installed it logs that and puts another monitor in its place. A
// failure before construction ends is logged here, and the monitor is then
// not watching from the start.
class CompositorActivityMonitor : public QObject {
    Q_OBJECT
public:
    enum class Means { None, ExtIdleNotify, KdeIdle, MutterIdleMonitor };
    static constexpr std::chrono::milliseconds kQuiet{1000};
    static const char* meansName(Means means);

    // Empty display: the compositor $WAYLAND_DISPLAY names. answerWithin: for mutter's answers.
    explicit CompositorActivityMonitor(
        std::function<void()> handler, const std::string& display = {},
        const QDBusConnection& bus = QDBusConnection::sessionBus(),
        std::chrono::milliseconds answerWithin = MutterIdleWatch::kAnswerWithin, QObject* parent = nullptr);
    ~CompositorActivityMonitor() override;

    Means means() const { return chosen; }
    // A means was found and has not failed.
    bool isWatching() const;
    bool hasFailed() const { return broken; }
    // The compositor said a second has passed without input, and no input came since.
    bool inputQuiet() const { return quiet; }

signals:
    // why: a few words for a log line ("mutter refused an idle watch: ...").
    void failed(const QString& why);

private:
    void changed(bool idle);
    void readEvents();
    void fail(const std::string& why);

    std::function<void()> handler;
    Means chosen = Means::None;
    std::unique_ptr<platform::WaylandIdleNotifier> wayland;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<MutterIdleWatch> mutter;
    // Runs while input goes on.
    QTimer active;
    bool quiet = false;
    bool broken = false;
    bool constructed = false;
};
