#pragma once

#include "ui/desktop/MutterIdleWatch.h"

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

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
// Mutter IdleMonitor on the session bus; or only the means a caller already
// found the desktop to offer, so that nothing else is asked again. Live from
// construction until destruction; without any of them it calls nothing (and
// logs so when it was left to look for itself).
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

    // Empty display: the compositor $WAYLAND_DISPLAY names. answerWithin: for
    // mutter's answers. only: the one means to use (None: none at all);
    // empty: each in turn, best first.
    explicit CompositorActivityMonitor(
        std::function<void()> handler, const std::string& display = {},
        const QDBusConnection& bus = QDBusConnection::sessionBus(),
        std::chrono::milliseconds answerWithin = MutterIdleWatch::kAnswerWithin,
        std::optional<Means> only = std::nullopt, QObject* parent = nullptr);
    ~CompositorActivityMonitor() override;

    Means means() const { return chosen; }
    // What the desktop was seen to offer, whether or not it then worked (None: nothing).
    Means offered() const { return found; }
    // A means was found and has not failed.
    bool isWatching() const;
    // The means has taken the watch: the compositor's connection is up, or
    // mutter granted the idle watch. confirmed() says when it comes later.
    bool isConfirmed() const { return sure && !broken; }
    bool hasFailed() const { return broken; }
    // The compositor said a second has passed without input, and no input came since.
    bool inputQuiet() const { return quiet; }

signals:
    // why: a few words for a log line ("mutter refused an idle watch: ...").
    void failed(const QString& why);
    void confirmed();

private:
    void changed(bool idle);
    void readEvents();
    void fail(const std::string& why);

    std::function<void()> handler;
    Means chosen = Means::None;
    Means found = Means::None;
    std::unique_ptr<platform::WaylandIdleNotifier> wayland;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<MutterIdleWatch> mutter;
    // Runs while input goes on.
    QTimer active;
    bool quiet = false;
    bool broken = false;
    bool sure = false;
    bool constructed = false;
};
