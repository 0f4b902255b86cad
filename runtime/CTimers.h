#pragma once

#include "runtime/CDispatcher.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Called on the main service thread, from within its timer's completion.
using TimerHandler = std::function<void()>;
// Expiries are on the monotonic clock: a wall clock set back (NTP, a dual
// boot, a suspend) must not hold the work tick back for as long as the jump.
using TimerMap = std::map<int, std::shared_ptr<boost::asio::steady_timer>>;

// One-shot timers on the main service, keyed by an integer id.
//
// startTimer, stopTimer and cancelAll may be called from any thread: one mutex
// covers the map and the timers while they are used, and it is never held
// while a handler runs (handlers call these operations themselves).
class CTimers : public CDispatcher {
public:
    // lanes: the dispatch lanes (threads) of CDispatcher.
    explicit CTimers(int lanes = 1);
    ~CTimers();

    void startTimer(int id, int seconds, TimerHandler handler, bool repeat);
    // Remaining whole seconds with the whole hours dropped; 0 for an unknown id.
    int stopTimer(int id);
    void cancelAll();

protected:
    void onTimer(const boost::system::error_code& error, int id, int seconds, const TimerHandler& handler,
                 bool repeat);

    TimerMap timers;
    std::mutex timersMutex;
};
