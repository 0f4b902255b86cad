#include "runtime/CTimers.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/lexical_cast.hpp>

CTimers::CTimers(int lanes) : CDispatcher(lanes) {}

CTimers::~CTimers() = default;

void CTimers::startTimer(int id, int seconds, TimerHandler handler, bool repeat) {
    std::lock_guard lock(timersMutex);
    auto found = timers.find(id);
    std::shared_ptr<boost::asio::deadline_timer> timer;
    if (found == timers.end()) {
        timer =
            std::make_shared<boost::asio::deadline_timer>(mainService, boost::posix_time::seconds(seconds));
        timers.emplace(id, timer);
    } else {
        timer = found->second;
        timer->cancel();
        timer->expires_from_now(boost::posix_time::seconds(seconds));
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
    handler();
    if (repeat)
        startTimer(id, seconds, handler, true);
}

int CTimers::stopTimer(int id) {
    std::lock_guard lock(timersMutex);
    auto found = timers.find(id);
    if (found == timers.end())
        return 0;
    const long long remaining = found->second->expires_from_now().total_microseconds();
    found->second->cancel();
    const long long wholeSeconds = remaining / 1000000;
    const long long wholeMinutes = remaining / 60000000;
    return static_cast<int>((wholeMinutes % 60) * 60 + wholeSeconds % 60);
}

void CTimers::cancelAll() {
    std::lock_guard lock(timersMutex);
    for (auto& [id, timer] : timers)
        timer->cancel();
}
