#include "ui/WorkSession.h"

#include "engine/CMXApp.h"
#include "ui/ClientRecords.h"
#include "ui/desktop/LocalActivityMonitor.h"

WorkSession::WorkSession(const ClientRecords& records, Views views, const MonitorFactory& globalMonitor)
    : records(records), views(std::move(views)), makeGlobalMonitor(globalMonitor) {}

WorkSession::~WorkSession() = default;

void WorkSession::reset() {
    working = false;
    suspended = false;
    current = 0;
}

void WorkSession::beginStretch() {
    current = ++stretches;
}

void WorkSession::endStretch() {
    current = 0;
    if (views.workStopped)
        views.workStopped();
}

void WorkSession::signedOut() {
    // Only a stretch going on is renewed: a suspension (set on the service thread) is not undone.
    std::uint64_t was = current.load();
    if (was != 0)
        current.compare_exchange_strong(was, ++stretches);
    if (views.workStopped)
        views.workStopped();
}

void WorkSession::end() {
    endStretch();
}

void WorkSession::armWorkTimer() {
    // On the main service thread, after any tick under way, so a tick that is
    // suspending the session cannot stop the timer this arms.
    if (CMXApp* app = records.engine)
        app->post([app] { app->armTimer(CMXApp::kWorkTimerId, 1); });
}

void WorkSession::disarmWorkTimer() {
    if (CMXApp* app = records.engine)
        app->post([app] { app->disarmTimer(CMXApp::kWorkTimerId); });
}

void WorkSession::toggle() {
    if (working)
        stop();
    else
        start();
}

void WorkSession::start() {
    views.buttonTitle(kStopTitle);
    beginStretch();
    armWorkTimer();
    views.status("Working");
    views.indicator("working");
    installHooks();
    working = true;
}

void WorkSession::stop() {
    views.buttonTitle(kStartTitle);
    disarmWorkTimer();
    views.status("Not Working");
    views.indicator("notworking");
    removeHooks();
    working = false;
    suspended = false;
    endStretch();
}

void WorkSession::activityHandler() {
    idle.store(0, std::memory_order_relaxed);
    if (suspended.load(std::memory_order_relaxed))
        setActive();
}

void WorkSession::installHooks() {
    auto handler = [this] {
        activityHandler();
    };
    eventObj = makeGlobalMonitor ? makeGlobalMonitor(handler) : nullptr;
    eventObj2 = std::make_unique<LocalActivityMonitor>(handler);
}

void WorkSession::removeHooks() {
    eventObj.reset();
    eventObj2.reset();
}

void WorkSession::setIdle() {
    if (!working)
        return;
    if (CMXApp* app = records.engine)
        app->disarmTimer(CMXApp::kWorkTimerId);
    views.indicator("idle");
    views.status("Idle");
    suspended = true;
    endStretch();
    views.notify(kSuspended);
}

void WorkSession::setActive() {
    if (!working)
        return;
    beginStretch();
    armWorkTimer();
    views.status("Working");
    views.indicator("working");
    suspended = false;
    views.notify(kRestarted);
}
