/*
 * Sends each notification as an asynchronous Notify call on the given D-Bus connection. notify()
 * converts the text and queues send() onto this object's thread. send() builds the call and hands
 * it to callWithCallback, and the answer arrives later in delivered() or failed(). Each way a
 * notification can be lost ends in one log line.
 */
#include "ui/desktop/DesktopNotifier.h"

#include "platform/SystemLog.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QMetaObject>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kName = QStringLiteral("Moxtrel");
// The desktop entry's name and the icon's theme name, so desktops group the
// notifications under Moxtrel and show its icon.
const QString kAppId = QStringLiteral(MOXTREL_APP_ID);

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : DesktopNotifier(QDBusConnection::sessionBus(), parent) {}

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus(bus) {}

void DesktopNotifier::notify(const std::string& body) {
    // Queued even on this object's own thread, so that no caller ever waits on the bus.
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(body)] { send(text); }, Qt::QueuedConnection);
}

void DesktopNotifier::send(const QString& body) {
    if (!bus.isConnected()) {
        platform::systemLog("Notification not shown: no D-Bus session bus (" +
                            bus.lastError().message().toStdString() + ")");
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
                      {QStringLiteral("desktop-entry"), kAppId}};
    // Notify's arguments in the specification's order: app name, replaces-id 0 for a new
    // notification, icon, summary, body, no actions, hints, and expire timeout -1 for the server's
    // default.
    call << kName << 0u << kAppId << kName << body << QStringList() << hints << -1;
    if (!bus.callWithCallback(call, this, SLOT(delivered(QDBusMessage)), SLOT(failed(QDBusError))))
        platform::systemLog("Notification not shown: the message could not be sent (" +
                            bus.lastError().message().toStdString() + ")");
}

// The reply carries the notification's id, which nothing here needs.
void DesktopNotifier::delivered(const QDBusMessage&) {}

void DesktopNotifier::failed(const QDBusError& error) {
    platform::systemLog("Notification not shown: no notification service answered (" +
                        error.name().toStdString() + ")");
}
