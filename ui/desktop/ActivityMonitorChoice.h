#pragma once

#include "ui/desktop/CompositorActivityMonitor.h"
#include "ui/desktop/MutterIdleWatch.h"

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The global activity monitor that the work button installs. In an X11
// session the XInput2 monitor; in a Wayland session the compositor's idle
// notice, and where the desktop gives none the XInput2 monitor on XWayland
// (which sees input to X applications alone).
//
// The compositor's notice may fail (a refused or unanswered Mutter watch, the
// monitor gone from the bus, a lost Wayland connection): this object then puts
// the XInput2 monitor in its place by itself, with one log line, and tries the
// notice again after a pause that doubles from kFirstPause up to kLongestPause
// (and at the next Start Work). Meanwhile XInput2 goes on; once the notice has
// taken its watch again it is used again, with one log line. The pauses start
// again from the first only after the notice has worked for kLongestPause, so
// a notice that fails each time soon after it starts is not tried every minute. While typing in
// Wayland windows goes unseen the window's line says so, and the first time
// in the run a notification too. The work session still holds one monitor
// from Start Work to Stop Work: destroying this removes whichever runs.
// GUI thread.
class ActivityMonitorChoice : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::minutes kFirstPause{1};
    static constexpr std::chrono::minutes kLongestPause{30};
    static constexpr const char* kInputUnseen =
        "Typing in Wayland windows is not seen now; only input to X applications keeps the session active.";

    // Where the monitors look.
    struct Desktop {
        bool wayland = false;
        // Empty: the ones $WAYLAND_DISPLAY and $DISPLAY name.
        std::string waylandDisplay, xDisplay;
        QDBusConnection bus{QString()};
        std::chrono::milliseconds answerWithin = MutterIdleWatch::kAnswerWithin;
        // For how long a notice has worked.
        std::function<std::chrono::steady_clock::time_point()> now = [] {
            return std::chrono::steady_clock::now();
        };
        // This process's session.
        static Desktop current();
    };
    // What one choice leaves for the next, for the whole run.
    struct Lessons {
        // What the desktop offers, once asked (None: no idle notice at all, so
        // XInput2 for the whole run); only that is asked again.
        std::optional<CompositorActivityMonitor::Means> offered;
        // The notice failed and has not worked since; the pause before the next try.
        bool compositorFailed = false;
        std::chrono::minutes nextPause = kFirstPause;
        // Said once: the log line that XInput2 sees X applications only, and the worker's notification.
        bool toldXInputOnly = false;
        bool toldWorker = false;
    };
    // How the worker hears that typing in Wayland windows is not seen; either may be empty.
    struct Worker {
        std::function<void(const std::string&)> notify;
        // The window's line: the text, or empty to take it away.
        std::function<void(const std::string&)> showLine;
    };

    // lessons outlives the choice.
    ActivityMonitorChoice(std::function<void()> handler, Desktop desktop, Lessons& lessons,
                          Worker worker = {}, QObject* parent = nullptr);
    ~ActivityMonitorChoice() override;

    // The monitor that runs now: a CompositorActivityMonitor or a GlobalActivityMonitor.
    QObject* monitor() const { return current.get(); }
    bool onCompositor() const { return compositor; }
    // The pause after which the compositor's notice is tried again; empty when no try is due.
    std::optional<std::chrono::milliseconds> retryPause() const;
    // A notice being tried that has not taken its watch yet.
    bool tryingCompositor() const { return candidate != nullptr; }

public slots:
    // Tries the compositor's notice again now (what the pause's end does).
    void retry();

signals:
    // The compositor's notice failed and the XInput2 monitor took its place.
    void fellBack();
    // The compositor's notice works again and took the XInput2 monitor's place.
    void cameBack();

private:
    std::unique_ptr<CompositorActivityMonitor> makeNotice() const;
    void useNotice(std::unique_ptr<CompositorActivityMonitor> notice);
    void useXInput();
    void fallBack(const QString& why);
    void candidateFailed(const QString& why);
    void candidateConfirmed();
    // Starts the pause before the next try, and returns it.
    std::chrono::minutes scheduleRetry();
    void tellUnseen();

    std::function<void()> handler;
    Desktop desktop;
    Lessons& lessons;
    Worker worker;
    std::unique_ptr<QObject> current;
    // Tried again while XInput2 runs, until it takes its watch or fails.
    std::unique_ptr<CompositorActivityMonitor> candidate;
    QTimer retryTimer;
    bool compositor = false;
    bool lineShown = false;
    std::chrono::steady_clock::time_point inUseSince;
};

// The choice for this process's session, with the process's own lessons.
std::unique_ptr<QObject> makeGlobalActivityMonitor(std::function<void()> handler,
                                                   ActivityMonitorChoice::Worker worker = {});
