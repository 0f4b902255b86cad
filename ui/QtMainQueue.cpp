#include "ui/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

QtMainQueue::QtMainQueue() {
    // The receiver must belong to the GUI thread for its tasks to run there.
    if (QCoreApplication* app = QCoreApplication::instance())
        receiver.moveToThread(app->thread());
}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(Task task) {
    if (!task)
        return;
    bool first;
    {
        std::lock_guard lock(mutex);
        first = waiting.empty();
        waiting.push_back(std::move(task));
    }
    // Only the first of a batch needs an event: it runs the rest as well.
    if (first)
        QMetaObject::invokeMethod(
            &receiver, [this] { runWaiting(); }, Qt::QueuedConnection);
}

void QtMainQueue::runWaiting() {
    std::vector<Task> batch;
    {
        std::lock_guard lock(mutex);
        batch.swap(waiting);
    }
    // A task posted while these run starts a new batch, after this one.
    for (Task& task : batch)
        task();
}
