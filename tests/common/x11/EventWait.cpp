#include "tests/common/x11/EventWait.h"

#include "tests/common/TestEnv.h"

#include <QCoreApplication>

#include <thread>

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return waitUntil(condition, std::chrono::milliseconds(timeoutMs), [] {
        // As QTest::qWaitFor: a short rest, then the events that came meanwhile and the
        // deferred deletions, so that the next look sees what they did.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
}
