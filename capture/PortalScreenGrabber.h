#pragma once

#include "capture/ScreenGrabber.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// The whole screen through the desktop portal (org.freedesktop.portal.Screenshot,
// non-interactive): what a Wayland session gives an application, its own
// windows and everyone else's. Asynchronous: the request is sent and the GUI
// thread goes on; the portal's Response names an image file, which is read
// and decoded off the GUI thread, then removed. A grab that takes longer than
// the limit is abandoned (the request closed, a late answer's file removed).
//
// No picture that is not the screen: every grab that gives no image (no
// portal, a refusal, a failure, the limit) is a failure, logged in one line
// per grab; the first one is also told to the worker through `notify`.
class PortalScreenGrabber : public QObject, public ScreenGrabber, protected QDBusContext {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLimit{20000};
    // The text of the notification, before the reason.
    static constexpr const char* kNoticePrefix = "Screenshots cannot be taken on this desktop: ";

    // notify: any thread's user notification (the delegate's ksnotify); may be empty.
    explicit PortalScreenGrabber(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                 std::function<void(const std::string&)> notify = {},
                                 std::chrono::milliseconds limit = kLimit, QObject* parent = nullptr);
    ~PortalScreenGrabber() override;

    void start(Delivery done) override;

private slots:
    void response(uint code, const QVariantMap& results);

private:
    struct Pending;
    void subscribe(const QString& path);
    void unsubscribe(const QString& path);
    void finish(ScreenGrab grab);
    void readFile(const QString& path);

    QDBusConnection bus;
    std::function<void(const std::string&)> notify;
    QTimer limit;
    std::unique_ptr<Pending> pending;
    // The request the limit gave up on, still listened to so that its file is removed.
    QString abandoned;
    // Lets a decoding job that outlives the grabber drop its result.
    std::shared_ptr<PortalScreenGrabber*> alive;
    unsigned tokens = 0;
    bool notified = false;
};
