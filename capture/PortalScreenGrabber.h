#pragma once

#include "capture/ScreenGrabber.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QDBusPendingCall;

// The whole screen through the desktop portal (org.freedesktop.portal.Screenshot,
// non-interactive): what a Wayland session gives an application, its own
// windows and everyone else's. Asynchronous: the request is sent and the GUI
// thread goes on; the portal's Response names an image file, which is read
// (only when it is the user's own and has one link) and decoded off the GUI
// thread, then removed.
//
// Before each request the portal's permission store is looked up. Where it
// holds no "yes" for unsandboxed programs (app id ""), the portal first asks
// the worker whether Moxtrel may take screenshots: that request waits for the
// answer without a limit, and the Access is Asking meanwhile. Otherwise (a
// "yes", or no store answers) a request that takes longer than the limit is
// given up, and its late answer is still listened for so that its file is
// removed. One request is out at a time: a grab started meanwhile waits for it
// (the newest one only; an older waiting one is skipped).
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
    // Requests given up at the limit whose answers are still listened for.
    static constexpr std::size_t kKeptAbandoned = 4;

    // notify: any thread's user notification (the delegate's ksnotify); may be empty.
    explicit PortalScreenGrabber(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                 std::function<void(const std::string&)> notify = {},
                                 std::chrono::milliseconds limit = kLimit, QObject* parent = nullptr);
    ~PortalScreenGrabber() override;

    void start(Delivery done) override;
    // Puts the question when the store shows the portal will ask; its picture is not kept.
    void askPermission() override;
    void watchAccess(AccessWatch watch) override;
    Access access() const { return state; }

private slots:
    void response(uint code, const QVariantMap& results);

private:
    // What the permission store holds for unsandboxed programs.
    enum class Stored { Yes, No, Nothing, Other, NoStore };
    struct Pending;

    static Stored storedIn(const QDBusPendingCall& lookup);
    void hold(Delivery done);
    void begin(std::unique_ptr<Pending> next);
    void lookUp();
    void looked(Stored stored);
    void request();
    void giveUp();
    void subscribe(const QString& path);
    void unsubscribe(const QString& path);
    void keepListening(const QString& handle);
    void readFile(const QString& path);
    void finish(ScreenGrab grab, std::optional<Access> access = {});
    void skip(const std::string& failure, bool question = false);
    void next(const std::string& refusal);
    void setAccess(Access access);

    QDBusConnection bus;
    std::function<void(const std::string&)> notify;
    QTimer limit;
    std::unique_ptr<Pending> pending;
    // The grab that waits for the pending request.
    std::optional<Delivery> held;
    // Requests the limit gave up on, oldest first, still listened to.
    std::deque<QString> abandoned;
    // Lets a decoding job that outlives the grabber drop its result.
    std::shared_ptr<PortalScreenGrabber*> alive;
    AccessWatch watch;
    Access state = Access::Open;
    unsigned tokens = 0;
    std::uint64_t grabs = 0;
    bool notified = false;
    // The last request gave the screen while the store held nothing for it.
    bool answeredUnstored = false;
    // ...and the store still held nothing after: this portal answers without asking.
    bool neverAsks = false;
};
