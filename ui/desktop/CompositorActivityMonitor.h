#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class MutterIdleWatch;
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
class CompositorActivityMonitor : public QObject {
    Q_OBJECT
public:
    enum class Means { None, ExtIdleNotify, KdeIdle, MutterIdleMonitor };
    static constexpr std::chrono::milliseconds kQuiet{1000};
    static const char* meansName(Means means);

    // Empty display: the compositor $WAYLAND_DISPLAY names.
    explicit CompositorActivityMonitor(std::function<void()> handler, const std::string& display = {},
                                       const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                       QObject* parent = nullptr);
    ~CompositorActivityMonitor() override;

    Means means() const { return chosen; }
    bool isWatching() const;
    // The compositor said a second has passed without input, and no input came since.
    bool inputQuiet() const { return quiet; }

private:
    void changed(bool idle);
    void readEvents();

    std::function<void()> handler;
    Means chosen = Means::None;
    std::unique_ptr<platform::WaylandIdleNotifier> wayland;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<MutterIdleWatch> mutter;
    // Runs while input goes on.
    QTimer active;
    bool quiet = false;
};
