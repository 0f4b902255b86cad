#pragma once

#include "platform/MainQueue.h"

#include <QObject>

#include <mutex>
#include <vector>

// The main queue on the Qt event loop: each task runs on the GUI thread, in
// the order posted, whichever thread posted it. Tasks posted together (the
// tick's count and badge) wake the GUI thread once: one queued event runs
// every task waiting when it is handled.
class QtMainQueue : public platform::MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    void post(Task task) override;

private:
    void runWaiting();

    QObject receiver;
    std::mutex mutex;
    std::vector<Task> waiting;
};
