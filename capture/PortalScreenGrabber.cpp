#include "capture/PortalScreenGrabber.h"

#include "capture/PortalFile.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const std::string kRefused = "the desktop refused the screenshot";

} // namespace

// One full-screen grab that someone waits for.
struct PortalScreenGrabber::Grab {
    Delivery done;
    Wanted wanted;
};

// The permission check before a request: the launch's (no grab, perhaps someone to tell when it is over),
// or a grab's. A grab dropped meanwhile leaves the look going on, so the worker's answer still counts.
struct PortalScreenGrabber::Look {
    std::unique_ptr<Grab> grab;
    AccessWatch over;
    // The worker's question was put meanwhile: the grab has waited for its answer.
    bool asked = false;
};

// The request on its way for a grab, and then the reading of the file it names.
struct PortalScreenGrabber::Request {
    std::unique_ptr<Grab> grab;
    std::uint64_t serial = 0;
    // The portal may put its own question for this request: its Deny comes back as 1 or 2.
    bool portalAsks = false;
    // A "no" is stored, which GNOME's portal keeps to: it refuses with 1 or 2.
    bool storedNo = false;
    // Empty once it is answered.
    QString handle;
};

PortalScreenGrabber::Desktop PortalScreenGrabber::Desktop::current() {
    Desktop session;
    session.names = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    // The desktop's own answer: user-dirs.dirs, else the home folder's "Pictures".
    session.pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return session;
}

bool PortalScreenGrabber::Desktop::named(const char* name) const {
    const QString wanted = QString::fromLatin1(name);
    for (const QString& part : names.split(QLatin1Char(':')))
        if (part.compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

PortalScreenGrabber::PortalScreenGrabber(const QDBusConnection& bus,
                                         std::function<void(const std::string&)> notify, Desktop desktop,
                                         QObject* parent)
    : QObject(parent), bus(bus), notify(std::move(notify)), desktop(std::move(desktop)),
      // The question's handle is numbered with the requests: no two are alike.
      permission(
          bus, this->desktop.named("GNOME"), this->desktop.questionRetry,
          [this](const QString& name) { return requestPath(name + QString::number(++tokens)); },
          this->desktop.journal),
      alive(std::make_shared<PortalScreenGrabber*>(this)) {
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, &PortalScreenGrabber::giveUp);
    connect(&permission, &ScreenshotPermission::accessChanged, this, &PortalScreenGrabber::setAccess);
    connect(&permission, &ScreenshotPermission::decided, this, &PortalScreenGrabber::decided);
}

PortalScreenGrabber::~PortalScreenGrabber() {
    *alive = nullptr;
    if (pending)
        unsubscribe(pending->handle);
    for (const QString& handle : abandoned)
        unsubscribe(handle);
}

void PortalScreenGrabber::watchAccess(AccessWatch changed) {
    watch = std::move(changed);
    if (watch)
        watch(state);
}

void PortalScreenGrabber::setAccess(Access now) {
    if (now == Access::Asking && look)
        look->asked = true;
    if (now == state)
        return;
    state = now;
    if (watch)
        watch(state);
}

void PortalScreenGrabber::subscribe(const QString& path) {
    bus.connect(kService, path, kRequest, QStringLiteral("Response"), this,
                SLOT(response(uint, QVariantMap)));
}

void PortalScreenGrabber::unsubscribe(const QString& path) {
    if (!path.isEmpty())
        bus.disconnect(kService, path, kRequest, QStringLiteral("Response"), this,
                       SLOT(response(uint, QVariantMap)));
}

QString PortalScreenGrabber::requestPath(const QString& token) const {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void PortalScreenGrabber::start(Delivery done, Wanted wanted) {
    begin(std::make_unique<Grab>(Grab{std::move(done), std::move(wanted)}), false);
}

void PortalScreenGrabber::begin(std::unique_ptr<Grab> grab, bool waited) {
    // One that would wait behind the look or the request must be wanted after waiting.
    const bool waits = look || pending;
    if (const std::string endedBy = unwanted(grab->wanted, waited || waits); !endedBy.empty()) {
        drop(grab->done, endedBy);
        // Nothing from that work stays behind in its place, to be stored under its name.
        dropUnwanted();
        return;
    }
    if (waits) {
        hold(std::move(grab));
        return;
    }
    beginLook(std::move(grab), {});
}

void PortalScreenGrabber::askPermission(AccessWatch over) {
    // Only GNOME's portal asks; a look on its way puts the question itself.
    if (!desktop.named("GNOME") || look || pending || !bus.isConnected()) {
        if (over)
            over(state);
        return;
    }
    beginLook(nullptr, std::move(over));
}

void PortalScreenGrabber::dropUnwanted() {
    if (held) {
        if (const std::string endedBy = unwanted(held->wanted, true); !endedBy.empty()) {
            std::unique_ptr<Grab> waiting = std::move(held);
            drop(waiting->done, endedBy);
        }
    }
    // Behind the question: the grab goes, the question stays (nothing can take it away) and its answer
    // counts.
    if (look && look->grab) {
        if (const std::string endedBy = unwanted(look->grab->wanted, true); !endedBy.empty()) {
            std::unique_ptr<Grab> waiting = std::move(look->grab);
            drop(waiting->done, endedBy);
        }
    }
    // A request on its way keeps its image (the desktop took the screen when the request reached it),
    // unless the portal asks first: that one is asked again at the answer.
}

void PortalScreenGrabber::hold(std::unique_ptr<Grab> grab) {
    // The screen is taken once for what waits: the newest capture stands for the older ones, the one the
    // look is for included (its screen is not taken yet). Every image is stored under the latest capture's
    // name, so two would both stand for it.
    std::unique_ptr<Grab> older = std::move(held);
    if (!older && look)
        older = std::move(look->grab);
    held = std::move(grab);
    if (!older)
        return;
    platform::systemLog("Screen capture skipped: a newer capture took its place while the previous "
                        "screenshot was on its way; nothing is stored for it");
    if (older->done)
        older->done(ScreenGrab::failed("a newer capture took its place"));
}

void PortalScreenGrabber::beginLook(std::unique_ptr<Grab> grab, AccessWatch over) {
    look = std::make_unique<Look>(Look{std::move(grab), std::move(over)});
    if (!bus.isConnected()) {
        lookFailed("there is no session bus to reach the desktop portal", Access::Unavailable);
        return;
    }
    permission.check();
}

void PortalScreenGrabber::decided(const ScreenshotPermission::Outcome& outcome) {
    using Verdict = ScreenshotPermission::Verdict;
    if (!look)
        return;
    switch (outcome.verdict) {
    case Verdict::Go:
    case Verdict::GoStoredNo:
    case Verdict::GoPortalAsks:
        break;
    case Verdict::Refused:
        lookFailed(kRefused, Access::Refused);
        return;
    case Verdict::Ended:
        lookFailed(outcome.reason, Access::Open);
        return;
    }
    const std::unique_ptr<Look> over = std::move(look);
    if (over->over)
        over->over(state);
    if (!over->grab) {
        // The launch's look, or a grab dropped while it waited: what waited behind it goes now.
        next({});
        return;
    }
    // A request the portal asks about first takes the screen only at the worker's answer: it waits too.
    const bool portalAsks = outcome.verdict == Verdict::GoPortalAsks;
    if (const std::string endedBy = unwanted(over->grab->wanted, over->asked || portalAsks);
        !endedBy.empty()) {
        drop(over->grab->done, endedBy);
        next({});
        return;
    }
    send(std::move(over->grab), portalAsks, outcome.verdict == Verdict::GoStoredNo);
}

// No request goes: the look's grab and what waits behind it share why.
void PortalScreenGrabber::lookFailed(const std::string& failure, Access access) {
    permission.drop();
    const std::unique_ptr<Look> over = std::move(look);
    setAccess(access);
    if (over && over->over)
        over->over(state);
    if (over && over->grab) {
        skip(failure);
        if (over->grab->done)
            over->grab->done(ScreenGrab::failed(failure));
    }
    next(failure);
}

void PortalScreenGrabber::send(std::unique_ptr<Grab> grab, bool portalAsks, bool storedNo) {
    if (desktop.named("KDE"))
        makePictures();
    pending = std::make_unique<Request>();
    pending->grab = std::move(grab);
    pending->serial = ++grabs;
    pending->portalAsks = portalAsks;
    pending->storedNo = storedNo;
    // The request's path is known before the call, so the answer cannot come before we listen.
    const QString token = QStringLiteral("moxtrel%1").arg(++tokens);
    pending->handle = requestPath(token);
    subscribe(pending->handle);
    limit.setInterval(pending->portalAsks ? desktop.portalQuestionLimit : desktop.limit);
    limit.start();

    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("interactive"), false},
                              {QStringLiteral("modal"), false}};
    call << QString() << options;
    const QString asked = pending->handle;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    const std::uint64_t serial = pending->serial;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, serial, asked] {
        watcher->deleteLater();
        // Only the grab it was sent for, and only while its answer is still awaited.
        if (!pending || pending->serial != serial || pending->handle != asked)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply(watcher->reply());
        if (reply.isError()) {
            const QDBusError error = reply.error();
            if (ScreenshotPermission::unreachable(error))
                finish(ScreenGrab::failed("no desktop portal offers screenshots"), Access::Unavailable);
            else
                finish(ScreenGrab::failed("the desktop portal failed: " + error.message().toStdString()));
            return;
        }
        // An older portal may choose a path of its own.
        const QString handle = reply.value().path();
        if (handle != pending->handle) {
            unsubscribe(pending->handle);
            pending->handle = handle;
            subscribe(handle);
        }
    });
}

// The KDE portal saves each screenshot in the Pictures folder and does not make it.
void PortalScreenGrabber::makePictures() {
    if (desktop.pictures.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(desktop.pictures);
    struct stat info {};
    if (::stat(path.constData(), &info) == 0)
        return;
    int error = errno;
    if (error == ENOENT) {
        if (::mkdir(path.constData(), 0700) == 0) {
            platform::systemLog("Screenshots: made the Pictures folder " + path.toStdString() +
                                ", where the KDE portal saves them");
            picturesFailed = false;
            return;
        }
        error = errno;
    }
    if (!picturesFailed)
        platform::systemLog("Screenshots: the Pictures folder " + path.toStdString() + " cannot be made (" +
                            std::strerror(error) + "); the KDE portal saves its screenshots there");
    picturesFailed = true;
}

void PortalScreenGrabber::giveUp() {
    if (!pending)
        return;
    // Not closed: the portal would then drop the answer, and the file it names would stay behind.
    keepListening(pending->handle);
    pending->handle.clear();
    finish(ScreenGrab::failed("the desktop portal gave no screenshot within " +
                              std::to_string(limit.interval() / 1000) + " s"));
}

void PortalScreenGrabber::keepListening(const QString& handle) {
    if (handle.isEmpty())
        return;
    abandoned.push_back(handle);
    while (abandoned.size() > kKeptAbandoned) {
        unsubscribe(abandoned.front());
        abandoned.pop_front();
    }
}

void PortalScreenGrabber::response(uint code, const QVariantMap& results) {
    const QString uri = results.value(QStringLiteral("uri")).toString();
    const QString path = calledFromDBus() ? message().path() : QString();
    if (path.isEmpty())
        return;
    for (auto it = abandoned.begin(); it != abandoned.end(); ++it) {
        if (*it != path)
            continue;
        // The answer to a request given up: its picture is not kept.
        unsubscribe(path);
        abandoned.erase(it);
        const QUrl late(uri);
        if (code == 0 && late.isLocalFile())
            PortalFile::removeUnread(late.toLocalFile());
        return;
    }
    if (!pending || path != pending->handle)
        return;
    // Answered: what is left is reading the file, which the limit no longer cuts short.
    limit.stop();
    unsubscribe(pending->handle);
    pending->handle.clear();
    // Only the worker refuses: a Deny of the portal's own question, or a "no" that GNOME's portal keeps
    // to, comes back as 1 or 2. Elsewhere (KDE's portal without a picture, say) they mean no picture.
    if (code != 0 && (pending->portalAsks || pending->storedNo)) {
        finish(ScreenGrab::failed(kRefused), Access::Refused);
        return;
    }
    const QUrl url(uri);
    // The portal took the screen at the worker's answer: only while the work goes on is it kept.
    if (code == 0 && pending->portalAsks && pending->grab) {
        if (const std::string endedBy = unwanted(pending->grab->wanted, true); !endedBy.empty()) {
            dropAnswered(endedBy, url.isLocalFile() ? url.toLocalFile() : QString());
            return;
        }
    }
    if (code != 0 || !url.isLocalFile()) {
        finish(ScreenGrab::failed(code != 0 ? "the desktop portal gave no screenshot (response " +
                                                  std::to_string(code) + ")"
                                            : "the desktop portal named no image file"));
        return;
    }
    readFile(url.toLocalFile());
}

void PortalScreenGrabber::dropAnswered(const std::string& endedBy, const QString& path) {
    const std::unique_ptr<Request> done = std::move(pending);
    if (!path.isEmpty())
        PortalFile::removeUnread(path);
    // The worker allowed it: screenshots work.
    setAccess(Access::Open);
    drop(done->grab->done, endedBy);
    next({});
}

void PortalScreenGrabber::readFile(const QString& path) {
    // Reading and decoding a whole screen's PNG takes longer than the GUI thread may wait.
    std::weak_ptr<PortalScreenGrabber*> owner = alive;
    const std::uint64_t serial = pending->serial;
    QThreadPool::globalInstance()->start([owner, path, serial] {
        PortalFile::Read file = PortalFile::readAndRemove(path);
        QImage image;
        if (file.failure.empty() && !image.loadFromData(file.bytes))
            file.failure = "its image cannot be decoded";
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [owner, serial, image = std::move(image), failure = std::move(file.failure)]() mutable {
                const auto self = owner.lock();
                // Only the grab it was read for: never another's picture.
                if (!self || !*self || !(*self)->pending || (*self)->pending->serial != serial)
                    return;
                (*self)->finish(failure.empty()
                                    ? ScreenGrab::of(std::move(image))
                                    : ScreenGrab::failed("the desktop portal's screenshot: " + failure));
            },
            Qt::QueuedConnection);
    });
}

void PortalScreenGrabber::finish(ScreenGrab grab, std::optional<Access> access) {
    limit.stop();
    std::unique_ptr<Request> done = std::move(pending);
    if (done)
        unsubscribe(done->handle);
    // An image means screenshots work.
    if (access)
        setAccess(*access);
    else if (grab.ok())
        setAccess(Access::Open);
    // What waited for the portal's own question shares the worker's refusal.
    std::string shared;
    if (grab.ok()) {
        if (done && done->portalAsks)
            platform::systemLog("Screenshots: the desktop gives them");
    } else {
        skip(grab.failure);
        if (done && done->portalAsks && access == Access::Refused)
            shared = kRefused;
    }
    if (done && done->grab && done->grab->done)
        done->grab->done(std::move(grab));
    next(shared);
}

void PortalScreenGrabber::skip(const std::string& failure) {
    platform::systemLog("Screen capture skipped: " + failure + "; nothing is stored for it");
    if (!notified && notify)
        notify(kNoticePrefix + failure);
    notified = true;
}

void PortalScreenGrabber::next(const std::string& shared) {
    if (look || pending || !held)
        return;
    std::unique_ptr<Grab> waiting = std::move(held);
    // What waited for the question shares its answer.
    if (!shared.empty() && unwanted(waiting->wanted, true).empty()) {
        skip(shared);
        if (waiting->done)
            waiting->done(ScreenGrab::failed(shared));
        return;
    }
    begin(std::move(waiting), true);
}
