#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct ClientRecords;

// The work session's rules: not working, working, suspended. The work button
// starts and stops it; while it is on, two activity monitors reset the idle
// count, the tick suspends it at the idle limit and the next activity resumes
// it. The state lives in the two flags alone; what the worker sees follows.
//
// Threads: start, stop, setActive, the monitors and installHooks/removeHooks
// run on the GUI thread; setIdle runs on the main service thread (the tick).
// The count and the flags are single atomic accesses from any thread.
class WorkSession {
public:
    // Makes an activity monitor around a handler; destroying it removes it.
    using MonitorFactory = std::function<std::unique_ptr<QObject>(std::function<void()>)>;

    // Where the session shows itself. The status and indicator go through the
    // main queue (setIdle calls them on the service thread); the title is set
    // on the GUI thread; notify runs on the calling thread. workStopped hears,
    // on the calling thread, that a stretch of work is over (may be empty).
    struct Views {
        std::function<void(const std::string&)> status;
        std::function<void(const std::string&)> indicator;
        std::function<void(const std::string&)> buttonTitle;
        std::function<void(const std::string&)> notify;
        std::function<void()> workStopped;
    };

    static constexpr const char* kStartTitle = "Start Work";
    static constexpr const char* kStopTitle = "Stop Work";
    static constexpr const char* kSuspended = "Detected no activity. Moxtrel session suspended.";
    static constexpr const char* kRestarted = "Detected activity. Moxtrel session restarted.";

    // records gives the engine whose work tick the session arms; globalMonitor
    // makes the monitor of input to other applications (empty: none).
    WorkSession(const ClientRecords& records, Views views, const MonitorFactory& globalMonitor);
    ~WorkSession();

    // The work button: stops a session that is on, else starts one.
    void toggle();
    void start();
    void stop();
    void setIdle();
    void setActive();
    // What both monitors do for each key press or mouse movement.
    void activityHandler();
    void installHooks();
    void removeHooks();

    std::int64_t idleDuration() const { return idle.load(); }
    void setIdleDuration(std::int64_t seconds) { idle.store(seconds); }
    std::int64_t raiseIdleDuration() { return idle.fetch_add(1) + 1; }
    bool onWorkSession() const { return working.load(); }
    bool onIdle() const { return State::of(word.load()).suspended; }
    // The stretch of work going on: a new number at each start and resumption,
    // 0 while not working (stopped, or suspended until activity resumes it).
    // A capture's screen is taken only within the stretch it fell due in.
    std::uint64_t stretch() const;
    // Any thread: empty while the screen of a capture that fell due in stretch
    // `due` may still be taken; else what ended that work, for the log. One
    // ended by the idle limit is still taken where it need not wait (`waited`
    // false): it fell due before the suspension, in the same tick.
    std::string whyUnwanted(std::uint64_t due, bool waited) const;
    // The worker signed out: a session that is on goes on, in a new stretch.
    void signedOut();
    // The client quits: no stretch goes on.
    void end();
    // The launch's start state: not working.
    void reset();

    QObject* globalMonitor() const { return eventObj.get(); }
    QObject* localMonitor() const { return eventObj2.get(); }

private:
    // What ended a stretch of work.
    enum class End : std::uint8_t { None, StopWork, IdleLimit, SignOut, Quit };
    // The stretch and the suspension as one word, so that the tick's suspension
    // and the GUI thread's resumption cannot interleave into a working session
    // without a stretch. `number` is the latest stretch, going on while `live`.
    struct State {
        std::uint64_t number = 0;
        bool live = false;
        bool suspended = false;
        // Why `number` ended (while not live), and why the stretch before it did.
        End ended = End::None;
        End before = End::None;

        static State of(std::uint64_t word);
        std::uint64_t word() const;
        // The next stretch, begun where this one stands.
        State next() const;
    };
    static const char* describe(End end);

    void armWorkTimer();
    void disarmWorkTimer();
    // Changes the word atomically by `change`, which says false to leave it as
    // it is; true when it changed it.
    bool transition(const std::function<bool(State&)>& change);
    void workStopped();

    const ClientRecords& records;
    Views views;
    const MonitorFactory& makeGlobalMonitor;
    std::atomic<std::int64_t> idle{0};
    std::atomic<bool> working{false};
    std::atomic<std::uint64_t> word{0};
    std::unique_ptr<QObject> eventObj;
    std::unique_ptr<QObject> eventObj2;
};
