#include "tests/ui/FakeStatusNotifierWatcher.h"

#include "tests/common/x11/EventWait.h"

#include "ui/desktop/StatusNotifierMenu.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>

namespace {
const QString kWatcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kConnectionName = QStringLiteral("fake-sni-watcher");
} // namespace

const QString FakeStatusNotifierWatcher::kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const std::string& address)
    : bus(address.empty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName)
                          : QDBusConnection::connectToBus(QString::fromStdString(address), kConnectionName)),
      object(this) {}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
    stop();
    QDBusConnection::disconnectFromBus(kConnectionName);
}

bool FakeStatusNotifierWatcher::start() {
    return bus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &object) &&
           bus.registerService(kWatcherName);
}

void FakeStatusNotifierWatcher::stop() {
    bus.unregisterService(kWatcherName);
    bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
}

QDBusMessage FakeStatusNotifierWatcher::callItem(const QString& interface, const QString& member,
                                                 const QVariantList& arguments, const QString& path) {
    return call(registrations.back(), interface, member, arguments, path);
}

void FakeStatusNotifierWatcher::roundTripToClient() {
    call(QDBusConnection::sessionBus().baseService(), QStringLiteral("org.freedesktop.DBus.Properties"),
         QStringLiteral("GetAll"), {kItemInterface});
    QCoreApplication::processEvents();
}

QVariantMap FakeStatusNotifierWatcher::itemProperties() {
    const QDBusMessage reply = callItem(QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("GetAll"), {kItemInterface});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    return reply.arguments().isEmpty() ? QVariantMap()
                                       : qdbus_cast<QVariantMap>(reply.arguments().constFirst());
}

void FakeStatusNotifierWatcher::listenForToolTips() {
    bus.connect(registrations.back(), QStringLiteral("/StatusNotifierItem"), kItemInterface,
                QStringLiteral("NewToolTip"), this, SLOT(newToolTip()));
    // The rule goes out without a reply; the bus answers this call after it.
    bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                            QStringLiteral("/org/freedesktop/DBus"),
                                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
}

bool FakeStatusNotifierWatcher::itemNamePresent() const {
    return bus.interface()->isServiceRegistered(registrations.back());
}

bool FakeStatusNotifierWatcher::clickMenuEntry(const QString& label) {
    if (registrations.empty())
        return false;
    const QString menuPath = qvariant_cast<QDBusObjectPath>(itemProperties().value("Menu")).path();
    const QDBusMessage reply = callItem(QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"),
                                        {0, -1, QStringList()}, menuPath);
    if (reply.arguments().size() != 2)
        return false;
    const auto layout = qdbus_cast<DBusMenuLayout>(reply.arguments().at(1));
    for (const DBusMenuLayout& entry : layout.children) {
        if (entry.properties.value("label").toString().remove('&') != label)
            continue;
        // Sent without waiting: a client that ends on the click may never answer it.
        QDBusMessage click =
            QDBusMessage::createMethodCall(registrations.back(), menuPath,
                                           QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
        click.setArguments(
            {entry.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
        return bus.send(click);
    }
    return false;
}

QDBusMessage FakeStatusNotifierWatcher::call(const QString& service, const QString& interface,
                                             const QString& member, const QVariantList& arguments,
                                             const QString& path) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, member);
    message.setArguments(arguments);
    QDBusPendingCall pending = bus.asyncCall(message);
    EXPECT_TRUE(waitFor([&] { return pending.isFinished(); }));
    return pending.reply();
}

QString FakeStatusNotifierWatcher::Object::introspect(const QString&) const {
    return QStringLiteral(R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
</interface>
)");
}

bool FakeStatusNotifierWatcher::Object::handleMessage(const QDBusMessage& message,
                                                      const QDBusConnection& connection) {
    if (message.member() == QLatin1String("RegisterStatusNotifierItem")) {
        // An item names its service, or only its path (then the sender is the service).
        QString service = message.arguments().value(0).toString();
        if (service.startsWith('/'))
            service = message.service();
        owner->registrations.push_back(service);
        connection.send(message.createReply());
        return true;
    }
    if (message.member() == QLatin1String("Get") &&
        message.arguments().value(1).toString() == QLatin1String("IsStatusNotifierHostRegistered")) {
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(true))));
        return true;
    }
    return false;
}
