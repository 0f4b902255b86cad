/*
 * Keeps one Boost.Asio steady timer per integer id on the main service. startTimer creates or
 * re-arms the id's timer and waits on it; its completion goes to onTimer, which runs the handler
 * and, for repeating timers, calls startTimer again. A cancelled wait arrives as an error and is
 * only logged. The map's mutex is taken inside startTimer, stopTimer and cancelAll, never around a
 * handler.
 */
#include "runtime/CTimers.h"

#include <boost/lexical_cast.hpp>

#include <chrono>

CTimers::CTimers(int lanes) : CDispatcher(lanes) {}

CTimers::~CTimers() = default;

void CTimers::startTimer(int id, int seconds, TimerHandler handler, bool repeat) {
    std::lock_guard lock(timersMutex);
    auto found = timers.find(id);
    std::shared_ptr<boost::asio::steady_timer> timer;
    if (found == timers.end()) {
        timer = std::make_shared<boost::asio::steady_timer>(mainService, std::chrono::seconds(seconds));
        timers.emplace(id, timer);
    } else {
        timer = found->second;
        // The earlier wait then completes with an aborted error, so its handler only logs and does
        // not fire.
        timer->cancel();
        timer->expires_after(std::chrono::seconds(seconds));
    }
    timer->async_wait(
        [this, id, seconds, handler = std::move(handler), repeat](const boost::system::error_code& error) {
            onTimer(error, id, seconds, handler, repeat);
        });
}

void CTimers::onTimer(const boost::system::error_code& error, int id, int seconds,
                      const TimerHandler& handler, bool repeat) {
    if (error) {
        postLog("Timer interrupted : " + boost::lexical_cast<std::string>(id));
        return;
    }
    // The mutex is not held here, which lets the handler start or stop timers itself.
    handler();
    if (repeat)
        startTimer(id, seconds, handler, true);
}

int CTimers::stopTimer(int id) {
    std::lock_guard lock(timersMutex);
    auto found = timers.find(id);
    if (found == timers.end())
        return 0;
    // Time left until expiry, in microseconds, measured on the steady clock.
    const long long remaining = std::chrono::duration_cast<std::chrono::microseconds>(
                                    found->second->expiry() - boost::asio::steady_timer::clock_type::now())
                                    .count();
    found->second->cancel();
    const long long wholeSeconds = remaining / 1000000;
    const long long wholeMinutes = remaining / 60000000;
    // For 3725 seconds left: 62 minutes gives 2 after dropping the hour, times 60 is 120, plus
    // 3725 % 60 = 5, returning 125.
    return static_cast<int>((wholeMinutes % 60) * 60 + wholeSeconds % 60);
}

// Entries stay in the map, so a cancelled id can be started again with its timer reused.
void CTimers::cancelAll() {
    std::lock_guard lock(timersMutex);
    for (auto& [id, timer] : timers)
        timer->cancel();
}
