#pragma once

#include "platform/MainQueue.h"

#include <QObject>

// The main queue on the Qt event loop: each task runs on the GUI thread, in
// the order posted, whichever thread posted it. Queued events to one receiver
// keep their order, so every task goes to the same object.
class QtMainQueue : public platform::MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    void post(Task task) override;

private:
    QObject receiver;
};
