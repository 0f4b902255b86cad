#include "ui/desktop/LocalActivityMonitor.h"

#include <QCoreApplication>
#include <QMouseEvent>

LocalActivityMonitor::LocalActivityMonitor(std::function<void()> handler, QObject* parent)
    : QObject(parent), handler(std::move(handler)) {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

LocalActivityMonitor::~LocalActivityMonitor() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool LocalActivityMonitor::eventFilter(QObject* watched, QEvent* event) {
    // Each input event reaches the window first and then its widgets: count it at the window only.
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress ||
         (type == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)) &&
        watched->isWindowType())
        handler();
    return false;
}
