#include "capture/PortalScreenGrabber.h"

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
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kStore = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString kStorePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");
// The store's answer for a table or an id never written.
const QString kNotFound = QStringLiteral("org.freedesktop.portal.Error.NotFound");
// The store answers at once; one that does not counts as none.
constexpr int kStoreWaitMs = 10000;
// Far above any screen's PNG; a bigger file is not read into memory.
constexpr off_t kMaxFileBytes = 512LL * 1024 * 1024;

struct FileRead {
    QByteArray bytes;
    std::string failure;
};

// Another local user may plant a file under the portal's fixed name, or link one there.
std::string foreignFile(const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        return "its file is not a regular file";
    if (info.st_uid != geteuid())
        return "its file belongs to another user";
    if (info.st_nlink != 1)
        return "its file has more than one link";
    return {};
}

// The portal's file, read through a descriptor that cannot follow a link, and
// removed only when the name still names the file that was read.
FileRead readAndRemove(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // Not blocked by a pipe planted under the name: such a file is refused below.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {{}, std::string("its file cannot be opened: ") + std::strerror(errno)};
    FileRead result;
    struct stat opened {};
    if (fstat(fd, &opened) != 0)
        result.failure = std::string("its file cannot be read: ") + std::strerror(errno);
    else
        result.failure = foreignFile(opened);
    if (result.failure.empty() && opened.st_size > kMaxFileBytes)
        result.failure = "its file is too large";
    if (result.failure.empty()) {
        result.bytes.resize(static_cast<qsizetype>(opened.st_size));
        qsizetype done = 0;
        while (done < result.bytes.size()) {
            const ssize_t n =
                ::read(fd, result.bytes.data() + done, static_cast<size_t>(result.bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        result.bytes.truncate(done);
    }
    struct stat named {};
    if (result.failure.empty() && lstat(name.constData(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
        ::unlink(name.constData());
    ::close(fd);
    return result;
}

// The file of an answer that is not kept: removed when it is the user's own.
// In a sticky folder nobody else can swap a name that is ours.
void removeUnread(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat named {};
    if (lstat(name.constData(), &named) == 0 && foreignFile(named).empty())
        ::unlink(name.constData());
}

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
    // The launch's question only: nothing is delivered, and without a question nothing is sent.
    bool question = false;
    Stored stored = Stored::NoStore;
    // The desktop's question is open: no limit.
    bool asking = false;
    // Empty before the request is sent and once it is answered.
    QString handle;
};

PortalScreenGrabber::PortalScreenGrabber(const QDBusConnection& bus,
                                         std::function<void(const std::string&)> notify,
                                         std::chrono::milliseconds ms, QObject* parent)
    : QObject(parent), bus(bus), notify(std::move(notify)),
      alive(std::make_shared<PortalScreenGrabber*>(this)) {
    limit.setSingleShot(true);
    limit.setInterval(ms);
    connect(&limit, &QTimer::timeout, this, &PortalScreenGrabber::giveUp);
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
    // A request on its way puts the question itself when there is one.
    if (pending || !bus.isConnected())
        return;
    auto question = std::make_unique<Pending>();
    question->question = true;
    begin(std::move(question));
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

// Whether the portal will ask first: the permission store says (table and id
// "screenshot", app id "" for every unsandboxed program).
void PortalScreenGrabber::lookUp() {
    QDBusMessage call = QDBusMessage::createMethodCall(kStore, kStorePath, kStore, QStringLiteral("Lookup"));
    call << QStringLiteral("screenshot") << QStringLiteral("screenshot");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kStoreWaitMs), this);
    const std::uint64_t serial = pending->serial;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, serial] {
        watcher->deleteLater();
        if (pending && pending->serial == serial)
            looked(storedIn(*watcher));
    });
}

PortalScreenGrabber::Stored PortalScreenGrabber::storedIn(const QDBusPendingCall& lookup) {
    const QDBusMessage reply = lookup.reply();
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
    // A portal that gave the screen and stored nothing did not ask: it will not ask next time either.
    if (stored == Stored::Nothing && answeredUnstored && !neverAsks) {
        neverAsks = true;
        platform::systemLog("The desktop portal gives screenshots without asking: each keeps the time limit");
    }
    answeredUnstored = false;
    pending->stored = stored;
    pending->asking = stored == Stored::Other || (stored == Stored::Nothing && !neverAsks);
    if (pending->question && !pending->asking) {
        // Nothing to ask: the permission is there, refused, or not the store's to give.
        pending.reset();
        next({});
        return;
    }
    request();
}

void PortalScreenGrabber::request() {
    // The request's path is known before the call, so the answer cannot come before we listen.
    const QString token = QStringLiteral("moxtrel%1").arg(++tokens);
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    pending->handle = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    subscribe(pending->handle);
    if (pending->asking) {
        // However long the worker takes: closing the request would not take the question away,
        // and an answer given after that would be lost.
        platform::systemLog("Screenshots: the desktop is asking whether Moxtrel may take them; captures wait "
                            "for the answer");
        setAccess(Access::Asking);
    } else {
        limit.start();
    }

    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("interactive"), false},
                              {QStringLiteral("modal"), false}};
    call << QString() << options;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    const QString asked = pending->handle;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, asked] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (!pending || pending->handle != asked)
            return;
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
            removeUnread(late.toLocalFile());
        return;
    }
    if (!pending || path != pending->handle)
        return;
    // Answered: what is left is reading the file, which the limit no longer cuts short.
    limit.stop();
    unsubscribe(pending->handle);
    pending->handle.clear();
    // A question answered Deny, and every request after it, come back as 2.
    if (code == 1 || (code == 2 && (pending->asking || pending->stored == Stored::No))) {
        finish(ScreenGrab::failed("the desktop refused the screenshot"), Access::Refused);
        return;
    }
    const QUrl url(uri);
    if (code != 0 || !url.isLocalFile()) {
        finish(ScreenGrab::failed(code != 0 ? "the desktop portal could not take the screenshot"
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
        FileRead file = readAndRemove(path);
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
    std::unique_ptr<Pending> done = std::move(pending);
    if (done)
        unsubscribe(done->handle);
    // An image means screenshots work; the end of the question without a refusal means it is over.
    if (access)
        setAccess(*access);
    else if (grab.ok() || (done && done->asking))
        setAccess(Access::Open);
    const bool question = done && done->question;
    std::string refusal;
    if (grab.ok()) {
        answeredUnstored = done && done->asking && done->stored == Stored::Nothing;
        if (done && done->asking)
            platform::systemLog("Screenshots: the desktop gives them");
    } else {
        skip(grab.failure, question);
        if (done && done->asking && access == Access::Refused)
            refusal = grab.failure;
    }
    if (done && done->done)
        done->done(std::move(grab));
    next(refusal);
}

void PortalScreenGrabber::skip(const std::string& failure, bool question) {
    platform::systemLog(question ? "Screenshots: the desktop's question ended without one: " + failure
                                 : "Screen capture skipped: " + failure + "; nothing is stored for it");
    if (!notified && notify)
        notify(kNoticePrefix + failure);
    notified = true;
}

void PortalScreenGrabber::next(const std::string& refusal) {
    if (pending || !held)
        return;
    Delivery waiting = std::move(*held);
    held.reset();
    // What waited for the question shares its answer.
    if (!refusal.empty()) {
        skip(refusal);
        if (waiting)
            waiting(ScreenGrab::failed(refusal));
        return;
    }
    auto grab = std::make_unique<Pending>();
    grab->done = std::move(waiting);
    begin(std::move(grab));
}
