#include "ui/WorkSession.h"

#include "engine/CMXApp.h"
#include "ui/ClientRecords.h"
#include "ui/desktop/LocalActivityMonitor.h"

WorkSession::WorkSession(const ClientRecords& records, Views views, const MonitorFactory& globalMonitor)
    : records(records), views(std::move(views)), makeGlobalMonitor(globalMonitor) {}

WorkSession::~WorkSession() = default;

WorkSession::State WorkSession::State::of(std::uint64_t word) {
    State s;
    s.number = word >> 8;
    s.live = (word >> 7) & 1;
    s.suspended = (word >> 6) & 1;
    s.before = static_cast<End>((word >> 3) & 7);
    s.ended = static_cast<End>(word & 7);
    return s;
}

std::uint64_t WorkSession::State::word() const {
    return number << 8 | std::uint64_t(live) << 7 | std::uint64_t(suspended) << 6 |
           std::uint64_t(before) << 3 | std::uint64_t(ended);
}

WorkSession::State WorkSession::State::next() const {
    State s;
    s.number = number + 1;
    s.live = true;
    s.before = ended;
    return s;
}

const char* WorkSession::describe(End end) {
    switch (end) {
    case End::StopWork:
        return "Stop Work";
    case End::IdleLimit:
        return "the idle limit";
    case End::SignOut:
        return "sign-out";
    case End::Quit:
        return "quit";
    case End::None:
        break;
    }
    return "no work going on";
}

bool WorkSession::transition(const std::function<bool(State&)>& change) {
    std::uint64_t was = word.load();
    for (;;) {
        State s = State::of(was);
        // Nothing follows a quit.
        if (s.ended == End::Quit || !change(s))
            return false;
        if (word.compare_exchange_weak(was, s.word()))
            return true;
    }
}

std::uint64_t WorkSession::stretch() const {
    const State s = State::of(word.load());
    return s.live ? s.number : 0;
}

std::string WorkSession::whyUnwanted(std::uint64_t due, bool waited) const {
    const State s = State::of(word.load());
    if (due != 0 && s.number == due) {
        if (s.live || (s.ended == End::IdleLimit && !waited))
            return {};
        return describe(s.ended);
    }
    // Resumed since the suspension that ended it.
    if (due != 0 && s.number == due + 1 && s.live && s.before == End::IdleLimit && !waited)
        return {};
    return describe(!s.live && s.ended != End::None ? s.ended : s.before);
}

void WorkSession::reset() {
    working = false;
    const std::uint64_t number = State::of(word.load()).number;
    State s;
    s.number = number;
    word = s.word();
}

void WorkSession::workStopped() {
    if (views.workStopped)
        views.workStopped();
}

void WorkSession::signedOut() {
    // A stretch going on is renewed; a suspended one ends here rather than at the idle limit.
    transition([](State& s) {
        if (s.live)
            s = s.next(), s.before = End::SignOut;
        else if (s.suspended)
            s.ended = End::SignOut;
        else
            return false;
        return true;
    });
    workStopped();
}

void WorkSession::end() {
    transition([](State& s) {
        s.live = false;
        s.ended = End::Quit;
        return true;
    });
    workStopped();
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
    transition([](State& s) {
        s = s.next();
        return true;
    });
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
    transition([](State& s) {
        s.live = false;
        s.suspended = false;
        s.ended = End::StopWork;
        return true;
    });
    workStopped();
}

void WorkSession::activityHandler() {
    idle.store(0, std::memory_order_relaxed);
    if (onIdle())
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
    // Only a stretch going on is suspended, in the same step that ends it.
    const bool suspended = transition([](State& s) {
        if (!s.live)
            return false;
        s.live = false;
        s.suspended = true;
        s.ended = End::IdleLimit;
        return true;
    });
    if (!suspended)
        return;
    if (CMXApp* app = records.engine)
        app->disarmTimer(CMXApp::kWorkTimerId);
    views.indicator("idle");
    views.status("Idle");
    workStopped();
    views.notify(kSuspended);
}

void WorkSession::setActive() {
    if (!working)
        return;
    // Only a suspended session resumes, in the same step that begins its new stretch.
    const bool resumed = transition([](State& s) {
        if (!s.suspended)
            return false;
        s = s.next();
        return true;
    });
    if (!resumed)
        return;
    armWorkTimer();
    views.status("Working");
    views.indicator("working");
    views.notify(kRestarted);
}
