#include "ui/desktop/MutterIdleWatch.h"

#include "platform/SystemLog.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace {
const QString kService = QStringLiteral("org.gnome.Mutter.IdleMonitor");
const QString kPath = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");
const QString kInterface = QStringLiteral("org.gnome.Mutter.IdleMonitor");

std::string duration(std::chrono::milliseconds ms) {
    return ms.count() % 1000 == 0 ? std::to_string(ms.count() / 1000) + " s"
                                  : std::to_string(ms.count()) + " ms";
}
} // namespace

MutterIdleWatch::MutterIdleWatch(const QDBusConnection& bus, std::function<void(bool)> onChange,
                                 std::function<void(const std::string&)> onFailure,
                                 std::chrono::milliseconds answerWithin, QObject* parent)
    : QObject(parent), bus(bus), onChange(std::move(onChange)), onFailure(std::move(onFailure)),
      answerWithin(answerWithin) {}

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
    // Watches live in the mutter that made them: another one, or none, has none of ours.
    owner = std::make_unique<QDBusServiceWatcher>(kService, bus, QDBusServiceWatcher::WatchForOwnerChange);
    connect(owner.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& before, const QString&) {
                if (!before.isEmpty())
                    fail("org.gnome.Mutter.IdleMonitor left the session bus");
            });
    if (!bus.connect(kService, kPath, kInterface, QStringLiteral("WatchFired"), this,
                     SLOT(watchFired(uint)))) {
        // No watch could ever be heard: as good as no monitor, and said here, since nobody listens yet.
        failed = true;
        platform::systemLog("Idle notice: the session bus connection refuses to listen to mutter's "
                            "WatchFired; GNOME's idle monitor is not used");
        return false;
    }
    call(QStringLiteral("AddIdleWatch"),
         {QVariant::fromValue<quint64>(static_cast<quint64>(timeout.count()))},
         [this](const QDBusPendingCall& done) {
             if (watchId(done, "an idle watch", idleWatch))
                 emit granted();
         });
    return true;
}

void MutterIdleWatch::fail(const std::string& why) {
    if (failed)
        return;
    failed = true;
    if (onFailure)
        onFailure(why);
}

bool MutterIdleWatch::watchId(const QDBusPendingCall& done, const char* what, uint& id) {
    QDBusPendingReply<uint> reply = done;
    if (failed)
        return false;
    if (reply.isError()) {
        const QDBusError::ErrorType type = reply.error().type();
        fail(type == QDBusError::NoReply || type == QDBusError::Timeout
                 ? std::string("mutter gave no answer to ") + what + " within " + duration(answerWithin)
                 : std::string("mutter refused ") + what + ": " + reply.error().message().toStdString());
        return false;
    }
    // Mutter's ids start at 1: a watch without one would never fire.
    if (reply.value() == 0) {
        fail(std::string("mutter gave ") + what + " no id");
        return false;
    }
    id = reply.value();
    return true;
}

void MutterIdleWatch::call(const QString& method, const QVariantList& arguments,
                           std::function<void(const QDBusPendingCall&)> done) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(message, static_cast<int>(answerWithin.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
        done(*watcher);
        watcher->deleteLater();
    });
}

void MutterIdleWatch::addActiveWatch() {
    call(QStringLiteral("AddUserActiveWatch"), {}, [this](const QDBusPendingCall& done) {
        if (!watchId(done, "a user-active watch", activeWatch))
            return;
        // Input between the idle watch and this one would go unseen: ask once.
        call(QStringLiteral("GetIdletime"), {}, [this](const QDBusPendingCall& asked) {
            QDBusPendingReply<quint64> idleTime = asked;
            if (idle && !idleTime.isError() && idleTime.value() < static_cast<quint64>(timeout.count()))
                watchFired(activeWatch);
        });
    });
}

void MutterIdleWatch::watchFired(uint id) {
    if (id == 0 || failed)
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
