#pragma once

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <functional>

class QDBusPendingCall;

// GNOME's idle notice: org.gnome.Mutter.IdleMonitor on the session bus (the
// Core monitor, every input device). "Idle" once there has been no input for
// the timeout, "active" at the first input after that, as mutter's idle and
// user-active watches fire. GUI thread; every call asynchronous.
class MutterIdleWatch : public QObject {
    Q_OBJECT
public:
    // idle: true when the timeout passed without input, false at the next input.
    MutterIdleWatch(const QDBusConnection& bus, std::function<void(bool idle)> onChange,
                    QObject* parent = nullptr);
    ~MutterIdleWatch() override;

    // The bus has the monitor's name (one short call). A name nobody owns is never activated.
    static bool offered(const QDBusConnection& bus);
    // Adds the idle watch; false, with one log line, when the monitor is not there.
    bool start(std::chrono::milliseconds timeout);

private slots:
    void watchFired(uint id);

private:
    void addActiveWatch();
    void call(const QString& method, const QVariantList& arguments,
              std::function<void(const QDBusPendingCall&)> done);

    QDBusConnection bus;
    std::function<void(bool)> onChange;
    std::chrono::milliseconds timeout{1000};
    uint idleWatch = 0, activeWatch = 0;
    bool idle = false;
};
