#include "capture/PortalScreenGrabber.h"

#include "capture/PortalFile.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QMap>
#include <QStandardPaths>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kStore = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString kStorePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");
// gnome-shell's own access dialog, which GNOME's portal puts its question through.
const QString kShell = QStringLiteral("org.gnome.Shell.Portal");
const QString kAccess = QStringLiteral("org.freedesktop.impl.portal.Access");
const QString kBus = QStringLiteral("org.freedesktop.DBus");
// The store's answer for a table or an id never written.
const QString kNotFound = QStringLiteral("org.freedesktop.portal.Error.NotFound");
// The store and the bus answer at once; one that does not counts as none.
constexpr int kStoreWaitMs = 10000;
// libdbus's "no timeout": the worker may take as long as they like.
constexpr int kNoTimeout = std::numeric_limits<int>::max();
const std::string kRefused = "the desktop refused the screenshot";
bool meansNoPortal(const QDBusError& error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
        return true;
    default:
        return false;
    }
}

} // namespace

struct PortalScreenGrabber::Pending {
    Delivery done;
    std::uint64_t serial = 0;
    // The launch's look: nothing is delivered and no request is sent.
    bool launch = false;
    Stored stored = Stored::NoStore;
    // Moxtrel put the question for this look, and what the worker answered (none: no answer).
    bool asked = false;
    std::optional<bool> allowed;
    // Another access dialog was up: the question waits to be put again.
    bool retrying = false;
    bool waitedForOther = false;
    // The portal may put its own question for this request: its Deny comes back as 1 or 2.
    bool portalAsks = false;
    // A failure that the grab waiting behind this one shares.
    std::string shared;
    // Empty before the request is sent and once it is answered.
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
      alive(std::make_shared<PortalScreenGrabber*>(this)) {
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, &PortalScreenGrabber::giveUp);
    retry.setSingleShot(true);
    retry.setInterval(this->desktop.questionRetry);
    connect(&retry, &QTimer::timeout, this, [this] {
        if (pending && pending->retrying) {
            pending->retrying = false;
            ask();
        }
    });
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

void PortalScreenGrabber::whenAnswered(const QDBusPendingCall& call,
                                       std::function<void(const QDBusMessage&)> then) {
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    const std::uint64_t serial = pending->serial;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, serial, then = std::move(then)] {
                watcher->deleteLater();
                if (pending && pending->serial == serial)
                    then(watcher->reply());
            });
}

QString PortalScreenGrabber::requestPath(const QString& token) const {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void PortalScreenGrabber::start(Delivery done) {
    if (pending) {
        hold(std::move(done));
        return;
    }
    auto grab = std::make_unique<Pending>();
    grab->done = std::move(done);
    begin(std::move(grab));
}

void PortalScreenGrabber::askPermission() {
    // Only GNOME's portal asks; a look on its way puts the question itself.
    if (!desktop.named("GNOME") || pending || !bus.isConnected())
        return;
    auto look = std::make_unique<Pending>();
    look->launch = true;
    begin(std::move(look));
}

void PortalScreenGrabber::hold(Delivery done) {
    // The screen is taken once for what waits: the newest capture stands for the older ones.
    if (held) {
        Delivery older = std::move(*held);
        held.reset();
        platform::systemLog("Screen capture skipped: a newer capture took its place while the previous "
                            "screenshot was on its way; nothing is stored for it");
        if (older)
            older(ScreenGrab::failed("a newer capture took its place"));
    }
    held = std::move(done);
}

void PortalScreenGrabber::begin(std::unique_ptr<Pending> next) {
    next->serial = ++grabs;
    pending = std::move(next);
    if (!bus.isConnected()) {
        finish(ScreenGrab::failed("there is no session bus to reach the desktop portal"),
               Access::Unavailable);
        return;
    }
    lookUp();
}

// What GNOME's portal will do: the permission store says (table and id
// "screenshot", app id "" for every unsandboxed program).
void PortalScreenGrabber::lookUp() {
    QDBusMessage call = QDBusMessage::createMethodCall(kStore, kStorePath, kStore, QStringLiteral("Lookup"));
    call << QStringLiteral("screenshot") << QStringLiteral("screenshot");
    whenAnswered(bus.asyncCall(call, kStoreWaitMs),
                 [this](const QDBusMessage& reply) { looked(storedIn(reply)); });
}

PortalScreenGrabber::Stored PortalScreenGrabber::storedIn(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage)
        return reply.errorName() == kNotFound ? Stored::Nothing : Stored::NoStore;
    // An answer of another shape is no store's.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
        !reply.arguments().front().canConvert<QDBusArgument>())
        return Stored::NoStore;
    const auto argument = reply.arguments().front().value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a{sas}"))
        return Stored::NoStore;
    QMap<QString, QStringList> permissions;
    argument >> permissions;
    const auto unsandboxed = permissions.constFind(QString());
    if (unsandboxed == permissions.cend() || unsandboxed->isEmpty())
        return Stored::Nothing;
    const QString& first = unsandboxed->front();
    if (first == QLatin1String("yes"))
        return Stored::Yes;
    if (first == QLatin1String("no"))
        return Stored::No;
    return Stored::Other;
}

void PortalScreenGrabber::looked(Stored stored) {
    pending->stored = stored;
    // Only GNOME's portal reads the store (KDE's and wlroots' give the screen whatever it holds).
    if (!desktop.named("GNOME")) {
        proceed();
        return;
    }
    switch (stored) {
    case Stored::Yes:
        break;
    case Stored::No:
        // The portal refuses every request while "no" is stored.
        setAccess(Access::Refused);
        break;
    case Stored::Nothing:
        if (!pending->asked) {
            lookForShell();
            return;
        }
        // Asked, and still nothing stored: the worker's answer did not reach the store.
        if (pending->allowed == false) {
            pending->shared = kRefused;
            finish(ScreenGrab::failed(kRefused), Access::Refused);
        } else {
            pending->shared = pending->allowed.has_value()
                                  ? "the desktop's permission store did not keep the answer"
                                  : "the desktop's screenshot question ended without an answer";
            finish(ScreenGrab::failed(pending->shared), Access::Open);
        }
        return;
    case Stored::Other:
    case Stored::NoStore:
        // Another answer ("ask": every time), or no store to tell: the portal puts its own question.
        pending->portalAsks = true;
        break;
    }
    proceed();
}

void PortalScreenGrabber::lookForShell() {
    QDBusMessage call = QDBusMessage::createMethodCall(kBus, QStringLiteral("/org/freedesktop/DBus"), kBus,
                                                       QStringLiteral("NameHasOwner"));
    call << kShell;
    whenAnswered(bus.asyncCall(call, kStoreWaitMs), [this](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            reply.arguments().front().toBool()) {
            ask();
            return;
        }
        if (!shellMissingTold)
            platform::systemLog(
                "Screenshots: gnome-shell's access dialog (org.gnome.Shell.Portal) is not on "
                "the bus; the desktop portal asks itself, and only an answer within 25 s counts");
        shellMissingTold = true;
        pending->portalAsks = true;
        proceed();
    });
}

// The question the portal would put, through gnome-shell's own dialog, without the portal's 25 s limit.
void PortalScreenGrabber::ask() {
    if (!pending->asked) {
        pending->asked = true;
        platform::systemLog("Screenshots: the desktop is asking whether Moxtrel may take them; captures wait "
                            "for the answer");
        setAccess(Access::Asking);
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kShell, kPath, kAccess, QStringLiteral("AccessDialog"));
    const QVariantMap options{{QStringLiteral("grant_label"), QStringLiteral("Allow")},
                              {QStringLiteral("deny_label"), QStringLiteral("Deny")}};
    // App id "": the question is the one the portal puts for every unsandboxed program.
    call << QVariant::fromValue(
                QDBusObjectPath(requestPath(QStringLiteral("moxtrelquestion%1").arg(++tokens))))
         << QString() << QString() << QString::fromUtf8(kQuestionTitle)
         << QString::fromUtf8(kQuestionSubtitle) << QString::fromUtf8(kQuestionBody) << options;
    whenAnswered(bus.asyncCall(call, kNoTimeout), [this](const QDBusMessage& reply) { answered(reply); });
}

void PortalScreenGrabber::answered(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error(reply);
        if (error.type() == QDBusError::LimitsExceeded) {
            // gnome-shell shows one access dialog at a time, and keeps one whose caller has gone.
            if (!pending->waitedForOther)
                platform::systemLog("Screenshots: the desktop is showing another access dialog; Moxtrel asks "
                                    "once it has gone");
            pending->waitedForOther = true;
            pending->retrying = true;
            retry.start();
            return;
        }
        if (meansNoPortal(error)) {
            platform::systemLog("Screenshots: gnome-shell's access dialog cannot be reached (" +
                                error.message().toStdString() +
                                "); the desktop portal asks itself, and only an answer within 25 s counts");
            setAccess(Access::Open);
            pending->portalAsks = true;
            proceed();
            return;
        }
        platform::systemLog("Screenshots: the desktop's question failed: " + error.message().toStdString() +
                            "; nothing is stored");
        pending->shared = "the desktop's screenshot question failed: " + error.message().toStdString();
        finish(ScreenGrab::failed(pending->shared), Access::Open);
        return;
    }
    const QVariantList arguments = reply.arguments();
    if (arguments.isEmpty() || arguments.front().userType() != QMetaType::UInt) {
        platform::systemLog("Screenshots: the desktop's question gave an answer of another form; nothing is "
                            "stored");
        pending->shared = "the desktop's screenshot question ended without an answer";
        finish(ScreenGrab::failed(pending->shared), Access::Open);
        return;
    }
    const uint code = arguments.front().toUInt();
    if (code == 0 || code == 1) {
        store(code == 0);
        return;
    }
    platform::systemLog("Screenshots: the desktop's question ended without an answer (response " +
                        std::to_string(code) + "); nothing is stored");
    pending->shared = "the desktop's screenshot question ended without an answer";
    finish(ScreenGrab::failed(pending->shared), Access::Open);
}

// The answer kept as the portal keeps it; the store then says what comes next.
void PortalScreenGrabber::store(bool allowed) {
    pending->allowed = allowed;
    platform::systemLog(std::string("Screenshots: ") + (allowed ? "allowed" : "denied") +
                        " in the desktop's dialog; the permission store keeps the answer for every program "
                        "outside a sandbox");
    setAccess(allowed ? Access::Open : Access::Refused);
    QDBusMessage call =
        QDBusMessage::createMethodCall(kStore, kStorePath, kStore, QStringLiteral("SetPermission"));
    call << QStringLiteral("screenshot") << true << QStringLiteral("screenshot") << QString()
         << QStringList{allowed ? QStringLiteral("yes") : QStringLiteral("no")};
    whenAnswered(bus.asyncCall(call, kStoreWaitMs), [this](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage)
            platform::systemLog("Screenshots: the desktop's permission store did not keep the answer: " +
                                reply.errorMessage().toStdString());
        lookUp();
    });
}

void PortalScreenGrabber::proceed() {
    if (!pending->launch) {
        request();
        return;
    }
    // The launch's look is over: what waited for it goes now.
    pending.reset();
    next({});
}

void PortalScreenGrabber::request() {
    if (desktop.named("KDE"))
        makePictures();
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
    whenAnswered(bus.asyncCall(call), [this, asked](const QDBusMessage& answer) {
        if (pending->handle != asked)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply(answer);
        if (reply.isError()) {
            const QDBusError error = reply.error();
            if (meansNoPortal(error))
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
    if (code != 0 && (pending->portalAsks || (pending->stored == Stored::No && desktop.named("GNOME")))) {
        // What waited for the portal's question shares its answer.
        if (pending->portalAsks)
            pending->shared = kRefused;
        finish(ScreenGrab::failed(kRefused), Access::Refused);
        return;
    }
    const QUrl url(uri);
    if (code != 0 || !url.isLocalFile()) {
        finish(ScreenGrab::failed(code != 0 ? "the desktop portal gave no screenshot (response " +
                                                  std::to_string(code) + ")"
                                            : "the desktop portal named no image file"));
        return;
    }
    readFile(url.toLocalFile());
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
    retry.stop();
    std::unique_ptr<Pending> done = std::move(pending);
    if (done)
        unsubscribe(done->handle);
    // An image means screenshots work.
    if (access)
        setAccess(*access);
    else if (grab.ok())
        setAccess(Access::Open);
    std::string shared;
    if (grab.ok()) {
        if (done && done->portalAsks)
            platform::systemLog("Screenshots: the desktop gives them");
    } else if (done && done->launch) {
        // The launch's question took no capture: its own line said why.
        shared = done->shared;
    } else {
        skip(grab.failure);
        if (done)
            shared = done->shared;
    }
    if (done && done->done)
        done->done(std::move(grab));
    next(shared);
}

void PortalScreenGrabber::skip(const std::string& failure) {
    platform::systemLog("Screen capture skipped: " + failure + "; nothing is stored for it");
    if (!notified && notify)
        notify(kNoticePrefix + failure);
    notified = true;
}

void PortalScreenGrabber::next(const std::string& shared) {
    if (pending || !held)
        return;
    Delivery waiting = std::move(*held);
    held.reset();
    // What waited for the question shares its answer.
    if (!shared.empty()) {
        skip(shared);
        if (waiting)
            waiting(ScreenGrab::failed(shared));
        return;
    }
    auto grab = std::make_unique<Pending>();
    grab->done = std::move(waiting);
    begin(std::move(grab));
}
