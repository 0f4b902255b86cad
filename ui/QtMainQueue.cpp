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
    QMetaObject::invokeMethod(&receiver, std::move(task), Qt::QueuedConnection);
}
