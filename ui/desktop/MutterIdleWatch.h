#pragma once

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QDBusPendingCall;
class QDBusServiceWatcher;

// GNOME's idle notice: org.gnome.Mutter.IdleMonitor on the session bus (the
// Core monitor, every input device). "Idle" once there has been no input for
// the timeout, "active" at the first input after that, as mutter's idle and
// user-active watches fire. GUI thread; every call asynchronous.
//
// A watch that mutter refuses, or does not answer in time, and the monitor
// leaving the bus end the notices for good: `onFailure` hears why, once, and
// nothing is reported after it. The caller logs it.
class MutterIdleWatch : public QObject {
    Q_OBJECT
public:
    // How long mutter may take to answer a call; it answers at once when it runs.
    static constexpr std::chrono::milliseconds kAnswerWithin{10000};

    // idle: true when the timeout passed without input, false at the next input.
    MutterIdleWatch(const QDBusConnection& bus, std::function<void(bool idle)> onChange,
                    std::function<void(const std::string& why)> onFailure,
                    std::chrono::milliseconds answerWithin = kAnswerWithin, QObject* parent = nullptr);
    ~MutterIdleWatch() override;

    // The bus has the monitor's name (one short call). A name nobody owns is never activated.
    static bool offered(const QDBusConnection& bus);
    // Adds the idle watch; false, with one log line, when the monitor is not
    // there or its signal cannot be listened to (then hasFailed(); onFailure is
    // not called).
    bool start(std::chrono::milliseconds timeout);
    bool hasFailed() const { return failed; }

signals:
    // Mutter granted the idle watch: the notices work.
    void granted();

private slots:
    void watchFired(uint id);

private:
    void addActiveWatch();
    void call(const QString& method, const QVariantList& arguments,
              std::function<void(const QDBusPendingCall&)> done);
    // The id a watch call gave, or the failure it means ("an idle watch", "a user-active watch").
    bool watchId(const QDBusPendingCall& done, const char* what, uint& id);
    void fail(const std::string& why);

    QDBusConnection bus;
    std::function<void(bool)> onChange;
    std::function<void(const std::string&)> onFailure;
    std::chrono::milliseconds answerWithin;
    std::chrono::milliseconds timeout{1000};
    std::unique_ptr<QDBusServiceWatcher> owner;
    uint idleWatch = 0, activeWatch = 0;
    bool idle = false;
    bool failed = false;
};
