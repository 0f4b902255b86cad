#include "tests/common/x11/EventWait.h"

#include "tests/common/TestEnv.h"

#include <QCoreApplication>

#include <thread>

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return waitFor(condition, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(5));
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             std::chrono::milliseconds between) {
    return waitUntil(condition, timeout, [between] {
        // As QTest::qWaitFor: a rest, then the events that came meanwhile and the
        // deferred deletions, so that the next look sees what they did.
        std::this_thread::sleep_for(between);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
}
