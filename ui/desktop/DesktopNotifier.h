#pragma once

#include <QDBusConnection>
#include <QObject>

#include <string>

class QDBusError;
class QDBusMessage;

// User notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus): app name and summary
// "Moxtrel", the text as body, the desktop's "message-new-instant" sound.
// notify() may be called from any thread and never waits: the message is
// handed to this object's thread, which sends it without waiting for the
// reply. When no service or no bus answers, one log line per notification.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // The session bus.
    explicit DesktopNotifier(QObject* parent = nullptr);
    // Another bus, e.g. a private one.
    explicit DesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    void notify(const std::string& body);

private slots:
    void delivered(const QDBusMessage& reply);
    void failed(const QDBusError& error);

private:
    void send(const QString& body);

    QDBusConnection bus;
};
