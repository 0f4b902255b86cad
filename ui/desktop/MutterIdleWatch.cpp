#include "ui/desktop/MutterIdleWatch.h"

#include "platform/SystemLog.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString kService = QStringLiteral("org.gnome.Mutter.IdleMonitor");
const QString kPath = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");
const QString kInterface = QStringLiteral("org.gnome.Mutter.IdleMonitor");
} // namespace

MutterIdleWatch::MutterIdleWatch(const QDBusConnection& bus, std::function<void(bool)> onChange,
                                 QObject* parent)
    : QObject(parent), bus(bus), onChange(std::move(onChange)) {}

MutterIdleWatch::~MutterIdleWatch() {
    // Mutter drops a client's watches when it leaves the bus; the bus stays, so remove them.
    for (uint id : {idleWatch, activeWatch})
        if (id)
            bus.call(
                QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("RemoveWatch"))
                    << id,
                QDBus::NoBlock);
}

bool MutterIdleWatch::offered(const QDBusConnection& bus) {
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService).value();
}

bool MutterIdleWatch::start(std::chrono::milliseconds ms) {
    if (!offered(bus)) {
        platform::systemLog("Idle notice: no org.gnome.Mutter.IdleMonitor on the session bus");
        return false;
    }
    timeout = ms;
    bus.connect(kService, kPath, kInterface, QStringLiteral("WatchFired"), this, SLOT(watchFired(uint)));
    call(QStringLiteral("AddIdleWatch"),
         {QVariant::fromValue<quint64>(static_cast<quint64>(timeout.count()))},
         [this](const QDBusPendingCall& done) {
             QDBusPendingReply<uint> reply = done;
             if (reply.isError())
                 platform::systemLog("Idle notice: mutter refused an idle watch: " +
                                     reply.error().message().toStdString());
             else
                 idleWatch = reply.value();
         });
    return true;
}

void MutterIdleWatch::call(const QString& method, const QVariantList& arguments,
                           std::function<void(const QDBusPendingCall&)> done) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
        done(*watcher);
        watcher->deleteLater();
    });
}

void MutterIdleWatch::addActiveWatch() {
    call(QStringLiteral("AddUserActiveWatch"), {}, [this](const QDBusPendingCall& done) {
        QDBusPendingReply<uint> reply = done;
        if (reply.isError()) {
            platform::systemLog("Idle notice: mutter refused a user-active watch: " +
                                reply.error().message().toStdString());
            return;
        }
        activeWatch = reply.value();
        // Input between the idle watch and this one would go unseen: ask once.
        call(QStringLiteral("GetIdletime"), {}, [this](const QDBusPendingCall& asked) {
            QDBusPendingReply<quint64> idleTime = asked;
            if (idle && !idleTime.isError() && idleTime.value() < static_cast<quint64>(timeout.count()))
                watchFired(activeWatch);
        });
    });
}

void MutterIdleWatch::watchFired(uint id) {
    if (id == 0)
        return;
    if (id == idleWatch && !idle) {
        idle = true;
        addActiveWatch();
        onChange(true);
    } else if (id == activeWatch && idle) {
        // A user-active watch fires once and is gone.
        call(QStringLiteral("RemoveWatch"), {id}, [](const QDBusPendingCall&) {});
        activeWatch = 0;
        idle = false;
        onChange(false);
    }
}
