#pragma once

#include "capture/ScreenGrabber.h"
#include "capture/ScreenshotPermission.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The whole screen through the desktop portal (org.freedesktop.portal.Screenshot,
// non-interactive): what a Wayland session gives an application, its own
// windows and everyone else's. Asynchronous: the request is sent and the GUI
// thread goes on; the portal's Response names an image file, which is read (as
// PortalFile reads it) and decoded off the GUI thread.
//
// Before each request ScreenshotPermission says whether it may go: on GNOME it
// may first put the desktop's question itself, without the portal's 25 s limit;
// while that question is open the Access is Asking and no request is sent.
//
// Every request has a time limit (longer where the portal may put its own
// question); a request given up is not closed, and its late answer is still
// listened for so that its file is removed. One look or request is out at a
// time: a grab started meanwhile waits for it (the newest one only; an older
// waiting one is skipped).
//
// The screen is taken only for a grab that is still wanted when its request
// goes: a grab waiting behind the question or behind a request on its way is
// dropped at dropUnwanted() once it is no longer wanted. The question it
// waited for stays up (nothing can take it away) and its answer still counts.
// Where the portal may put its own question, it takes the screen only at the
// answer: the grab is asked again when the Response comes, and the file of
// one no longer wanted is removed unread.
//
// No picture that is not the screen: every grab that gives no image (no
// portal, a refusal, a failure, the limit) is a failure, logged in one line
// per grab; the first one is also told to the worker through `notify`.
class PortalScreenGrabber : public QObject, public ScreenGrabber, protected QDBusContext {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLimit{20000};
    // The portal's own question counts within 25 s; a request that may wait for it gets a little more.
    static constexpr std::chrono::milliseconds kPortalQuestionLimit{30000};
    // Another access dialog is up: the question is tried again this often until it can be put.
    static constexpr std::chrono::milliseconds kQuestionRetry{5000};
    // The text of the notification, before the reason.
    static constexpr const char* kNoticePrefix = "Screenshots cannot be taken on this desktop: ";
    // Requests given up at the limit whose answers are still listened for.
    static constexpr std::size_t kKeptAbandoned = 4;

    // What the grabber is told of the desktop it runs on.
    struct Desktop {
        // As XDG_CURRENT_DESKTOP names it: names joined by ':'.
        QString names;
        // Where the KDE portal saves its screenshots: the Pictures folder.
        QString pictures;
        std::chrono::milliseconds limit = kLimit;
        std::chrono::milliseconds portalQuestionLimit = kPortalQuestionLimit;
        std::chrono::milliseconds questionRetry = kQuestionRetry;
        // Where gnome-shell's journal is read before the question is put; empty: every local file it may
        // read.
        QString journal = {};

        // This process's desktop: XDG_CURRENT_DESKTOP and QStandardPaths' Pictures folder.
        static Desktop current();
        bool named(const char* name) const;
    };

    // notify: any thread's user notification (the delegate's ksnotify); may be empty.
    PortalScreenGrabber(const QDBusConnection& bus, std::function<void(const std::string&)> notify,
                        Desktop desktop, QObject* parent = nullptr);
    ~PortalScreenGrabber() override;

    using ScreenGrabber::start;
    void start(Delivery done, Wanted wanted) override;
    void dropUnwanted() override;
    // Where the desktop would ask, puts the question now; a "no" stored on GNOME shows as Refused.
    void askPermission(AccessWatch over) override;
    void watchAccess(AccessWatch watch) override;
    Access access() const { return state; }

private slots:
    void response(uint code, const QVariantMap& results);

private:
    struct Grab;
    struct Look;
    struct Request;

    // waited: the grab has waited behind a look or a request already.
    void begin(std::unique_ptr<Grab> grab, bool waited);
    void hold(std::unique_ptr<Grab> grab);
    void beginLook(std::unique_ptr<Grab> grab, AccessWatch over);
    void decided(const ScreenshotPermission::Outcome& outcome);
    void lookFailed(const std::string& failure, Access access);
    void send(std::unique_ptr<Grab> grab, bool portalAsks, bool storedNo);
    void makePictures();
    void giveUp();
    void subscribe(const QString& path);
    void unsubscribe(const QString& path);
    void keepListening(const QString& handle);
    // The answer to a request the portal asked about, come once the grab's work is over: its file removed.
    void dropAnswered(const std::string& endedBy, const QString& path);
    void readFile(const QString& path);
    void finish(ScreenGrab grab, std::optional<Access> access = {});
    void skip(const std::string& failure);
    void next(const std::string& shared);
    void setAccess(Access access);
    QString requestPath(const QString& token) const;

    QDBusConnection bus;
    std::function<void(const std::string&)> notify;
    Desktop desktop;
    QTimer limit;
    ScreenshotPermission permission;
    // The permission check on its way (the launch's, or a grab's), or the request on its way: never both.
    std::unique_ptr<Look> look;
    std::unique_ptr<Request> pending;
    // The grab that waits for them.
    std::unique_ptr<Grab> held;
    // Requests the limit gave up on, oldest first, still listened to.
    std::deque<QString> abandoned;
    // Lets a decoding job that outlives the grabber drop its result.
    std::shared_ptr<PortalScreenGrabber*> alive;
    AccessWatch watch;
    Access state = Access::Open;
    unsigned tokens = 0;
    std::uint64_t grabs = 0;
    bool notified = false;
    bool picturesFailed = false;
};
