/*
 * Chooses and holds one session's activity monitor. The constructor picks XInput2 or the
 * compositor's notice from the desktop and from the Lessons that earlier choices left. When the
 * running notice emits failed, fallBack puts XInput2 in its place, logs and starts the retry
 * timer. retry builds a candidate notice beside XInput2. candidateConfirmed then makes it the
 * monitor, or candidateFailed drops it and sets the next pause. Lessons is shared by reference
 * across choices.
 */
#include "ui/desktop/ActivityMonitorChoice.h"

#include "platform/DisplaySession.h"
#include "platform/SystemLog.h"
#include "ui/desktop/GlobalActivityMonitor.h"

#include <algorithm>

namespace {

using Means = CompositorActivityMonitor::Means;

std::string inMinutes(std::chrono::minutes pause) {
    return std::to_string(pause.count()) + " min";
}

} // namespace

ActivityMonitorChoice::Desktop ActivityMonitorChoice::Desktop::current() {
    Desktop desktop;
    desktop.wayland = platform::isWaylandSession();
    desktop.bus = QDBusConnection::sessionBus();
    return desktop;
}

ActivityMonitorChoice::ActivityMonitorChoice(std::function<void()> handler, Desktop desktop, Lessons& lessons,
                                             Worker worker, QObject* parent)
    : QObject(parent), handler(std::move(handler)), desktop(std::move(desktop)), lessons(lessons),
      worker(std::move(worker)) {
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &ActivityMonitorChoice::retry);
    // In an X11 session the notice is never tried: no retry, no line, no notification.
    if (!this->desktop.wayland) {
        useXInput();
        return;
    }
    // An earlier choice found no idle notice on this desktop, so it is not asked again for the
    // rest of the run.
    if (lessons.offered == Means::None) {
        useXInput();
        tellUnseen();
        return;
    }
    if (lessons.compositorFailed) {
        // This Start Work is a try too; XInput2 meanwhile.
        useXInput();
        tellUnseen();
        // retry() stops the pause left by the last failure and builds a candidate at once, so the
        // notice can come back during this session.
        retry();
        return;
    }
    auto notice = makeNotice();
    // Only the first choice of the run stores the offer; later ones pass it to makeNotice as the
    // single means to try.
    if (!lessons.offered)
        lessons.offered = notice->offered();
    if (notice->isWatching()) {
        useNotice(std::move(notice));
        return;
    }
    // It logged why.
    notice.reset();
    useXInput();
    std::string line =
        "Activity monitor: this is a Wayland session; only input to X applications (XWayland) is "
        "seen, typing and moving the mouse in other applications are not";
    // With nothing offered there is nothing to try again, so no pause starts and compositorFailed
    // stays as it was.
    if (lessons.offered != Means::None) {
        lessons.compositorFailed = true;
        line += "; the compositor's idle notice is tried again in " + inMinutes(scheduleRetry());
    }
    // Logged the first time, and again whenever the line announces a retry.
    if (!lessons.toldXInputOnly || lessons.compositorFailed)
        platform::systemLog(line);
    lessons.toldXInputOnly = true;
    tellUnseen();
}

ActivityMonitorChoice::~ActivityMonitorChoice() {
    // Work stopped: nothing goes unseen any more.
    if (lineShown && worker.showLine)
        worker.showLine({});
}

std::optional<std::chrono::milliseconds> ActivityMonitorChoice::retryPause() const {
    if (!retryTimer.isActive())
        return std::nullopt;
    return std::chrono::milliseconds(retryTimer.interval());
}

std::unique_ptr<CompositorActivityMonitor> ActivityMonitorChoice::makeNotice() const {
    return std::make_unique<CompositorActivityMonitor>(handler, desktop.waylandDisplay, desktop.bus,
                                                       desktop.answerWithin, lessons.offered);
}

void ActivityMonitorChoice::useNotice(std::unique_ptr<CompositorActivityMonitor> notice) {
    connect(notice.get(), &CompositorActivityMonitor::failed, this, &ActivityMonitorChoice::fallBack);
    current = std::move(notice);
    compositor = true;
    // fallBack compares against this to tell how long the notice worked before failing.
    inUseSince = desktop.now();
    if (lineShown && worker.showLine)
        worker.showLine({});
    lineShown = false;
}

void ActivityMonitorChoice::useXInput() {
    current = std::make_unique<GlobalActivityMonitor>(handler, desktop.xDisplay);
    compositor = false;
}

std::chrono::minutes ActivityMonitorChoice::scheduleRetry() {
    const std::chrono::minutes pause = lessons.nextPause;
    retryTimer.start(pause);
    // The pause doubles on each try up to the cap: 1, 2, 4, 8, 16, then 30 minutes for every later
    // try.
    lessons.nextPause = std::min(pause * 2, kLongestPause);
    return pause;
}

void ActivityMonitorChoice::tellUnseen() {
    // lineShown keeps showLine to one call per change within this choice; toldWorker lives in
    // Lessons, so the notification comes once per run.
    if (!lineShown && worker.showLine) {
        lineShown = true;
        worker.showLine(kInputUnseen);
    }
    if (lessons.toldWorker)
        return;
    lessons.toldWorker = true;
    if (worker.notify)
        worker.notify(kInputUnseen);
}

void ActivityMonitorChoice::fallBack(const QString& why) {
    if (!compositor)
        return;
    lessons.compositorFailed = true;
    lessons.toldXInputOnly = true;
    // A notice that worked 45 minutes before failing starts the pauses again at one minute; one
    // that failed after 5 minutes keeps the doubled pause.
    if (desktop.now() - inUseSince >= kLongestPause)
        lessons.nextPause = kFirstPause;
    platform::systemLog("Activity monitor: " + why.toStdString() +
                        "; idleness now comes from XInput2 on XWayland, which sees input to X applications "
                        "only (typing and moving the mouse in other applications are not); the compositor's "
                        "idle notice is tried again in " +
                        inMinutes(scheduleRetry()));
    // Called from inside the failing monitor, which has stopped: it goes once control is back in the event
    // loop.
    current.release()->deleteLater();
    useXInput();
    tellUnseen();
    emit fellBack();
}

void ActivityMonitorChoice::retry() {
    retryTimer.stop();
    // A running notice, or a candidate still waiting for its watch, makes another try unneeded;
    // the stop above also covers a call through the public slot.
    if (compositor || candidate)
        return;
    auto notice = makeNotice();
    if (!notice->isWatching()) {
        // The layers below said why.
        platform::systemLog(
            "Activity monitor: the compositor's idle notice failed again; it is tried again in " +
            inMinutes(scheduleRetry()));
        return;
    }
    candidate = std::move(notice);
    // A notice can be confirmed during construction (a Wayland protocol that opened), and then no
    // confirmed() signal follows.
    if (candidate->isConfirmed()) {
        candidateConfirmed();
        return;
    }
    connect(candidate.get(), &CompositorActivityMonitor::failed, this,
            &ActivityMonitorChoice::candidateFailed);
    connect(candidate.get(), &CompositorActivityMonitor::confirmed, this,
            &ActivityMonitorChoice::candidateConfirmed);
}

void ActivityMonitorChoice::candidateFailed(const QString& why) {
    if (!candidate)
        return;
    // From inside the notice, which has stopped.
    candidate.release()->deleteLater();
    platform::systemLog("Activity monitor: the compositor's idle notice failed again (" + why.toStdString() +
                        "); it is tried again in " + inMinutes(scheduleRetry()));
}

void ActivityMonitorChoice::candidateConfirmed() {
    if (!candidate)
        return;
    std::unique_ptr<CompositorActivityMonitor> notice = std::move(candidate);
    // The candidate's signals must stop reaching candidateFailed and candidateConfirmed; useNotice
    // connects failed to fallBack instead.
    notice->disconnect(this);
    lessons.compositorFailed = false;
    platform::systemLog(std::string("Activity monitor: the compositor's idle notice works again (") +
                        CompositorActivityMonitor::meansName(notice->means()) +
                        "); idleness comes from it again, typing in Wayland windows included");
    useNotice(std::move(notice));
    emit cameBack();
}

std::unique_ptr<QObject> makeGlobalActivityMonitor(std::function<void()> handler,
                                                   ActivityMonitorChoice::Worker worker) {
    // One Lessons for the whole process, shared by each choice this function makes.
    static ActivityMonitorChoice::Lessons lessons;
    return std::make_unique<ActivityMonitorChoice>(
        std::move(handler), ActivityMonitorChoice::Desktop::current(), lessons, std::move(worker));
}
