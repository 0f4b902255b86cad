/*
 * Calls a handler for each key press and each mouse move made with no button held anywhere in the
 * application, by filtering application-wide events from construction until destruction. Without
 * an application instance it is never installed.
 */
#include "ui/ActivityFilter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>

ActivityFilter::ActivityFilter(std::function<void()> handler, QObject* parent)
    : QObject(parent), handler(std::move(handler)) {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

ActivityFilter::~ActivityFilter() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool ActivityFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        handler();
        break;
    case QEvent::MouseMove:
        // A drag is not activity: only motion with no button held counts.
        if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
            handler();
        break;
    default:
        break;
    }
    // The event is never swallowed: it still reaches its target.
    return QObject::eventFilter(watched, event);
}
