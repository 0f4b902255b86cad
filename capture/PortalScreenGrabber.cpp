#include "capture/PortalScreenGrabber.h"

#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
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
// Far above any screen's PNG; a bigger file is not read into memory.
constexpr off_t kMaxFileBytes = 512LL * 1024 * 1024;

struct FileRead {
    QByteArray bytes;
    std::string failure;
};

// The portal's file, read through a descriptor that cannot follow a link, and
// removed only when the name still names the file that was read.
FileRead readAndRemove(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {{}, std::string("its file cannot be opened: ") + std::strerror(errno)};
    FileRead result;
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        result.failure = "its file is not a regular file";
    } else if (opened.st_size > kMaxFileBytes) {
        result.failure = "its file is too large";
    } else {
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
    QString handle;
};

PortalScreenGrabber::PortalScreenGrabber(const QDBusConnection& bus,
                                         std::function<void(const std::string&)> notify,
                                         std::chrono::milliseconds ms, QObject* parent)
    : QObject(parent), bus(bus), notify(std::move(notify)),
      alive(std::make_shared<PortalScreenGrabber*>(this)) {
    limit.setSingleShot(true);
    limit.setInterval(ms);
    connect(&limit, &QTimer::timeout, this, [this] {
        if (!pending)
            return;
        // The portal may still answer: closing asks it not to; a late file is removed on arrival.
        if (!abandoned.isEmpty())
            unsubscribe(abandoned);
        abandoned = pending->handle;
        pending->handle.clear();
        this->bus.call(QDBusMessage::createMethodCall(kService, abandoned, kRequest, QStringLiteral("Close")),
                       QDBus::NoBlock);
        finish(ScreenGrab::failed("the desktop portal gave no screenshot within " +
                                  std::to_string(limit.interval() / 1000) + " s"));
    });
}

PortalScreenGrabber::~PortalScreenGrabber() {
    *alive = nullptr;
    if (pending)
        unsubscribe(pending->handle);
    unsubscribe(abandoned);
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
        done(ScreenGrab::failed("the previous screenshot is still on its way"));
        return;
    }
    if (!bus.isConnected()) {
        pending = std::make_unique<Pending>(Pending{std::move(done), {}});
        finish(ScreenGrab::failed("there is no session bus to reach the desktop portal"));
        return;
    }
    // The request's path is known before the call, so the answer cannot come before we listen.
    const QString token = QStringLiteral("moxtrel%1").arg(++tokens);
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    pending = std::make_unique<Pending>(Pending{
        std::move(done), QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token)});
    subscribe(pending->handle);
    limit.start();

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
            finish(ScreenGrab::failed(meansNoPortal(error)
                                          ? std::string("no desktop portal offers screenshots")
                                          : "the desktop portal failed: " + error.message().toStdString()));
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

void PortalScreenGrabber::response(uint code, const QVariantMap& results) {
    const QString uri = results.value(QStringLiteral("uri")).toString();
    const QString path = calledFromDBus() ? message().path() : QString();
    if (!path.isEmpty() && path == abandoned) {
        // The answer to an abandoned request: its picture is not kept.
        unsubscribe(abandoned);
        abandoned.clear();
        const QUrl late(uri);
        if (code == 0 && late.isLocalFile())
            readAndRemove(late.toLocalFile());
        return;
    }
    if (!pending || path != pending->handle)
        return;
    unsubscribe(pending->handle);
    pending->handle.clear();
    if (code == 1) {
        finish(ScreenGrab::failed("the desktop refused the screenshot"));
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
    QThreadPool::globalInstance()->start([owner, path] {
        FileRead file = readAndRemove(path);
        QImage image;
        if (file.failure.empty() && !image.loadFromData(file.bytes))
            file.failure = "its image cannot be decoded";
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [owner, image = std::move(image), failure = std::move(file.failure)]() mutable {
                const auto self = owner.lock();
                if (!self || !*self || !(*self)->pending)
                    return;
                (*self)->finish(failure.empty()
                                    ? ScreenGrab::of(std::move(image))
                                    : ScreenGrab::failed("the desktop portal's screenshot: " + failure));
            },
            Qt::QueuedConnection);
    });
}

void PortalScreenGrabber::finish(ScreenGrab grab) {
    limit.stop();
    if (pending)
        unsubscribe(pending->handle);
    std::unique_ptr<Pending> done = std::move(pending);
    if (!grab.ok()) {
        platform::systemLog("Screen capture skipped: " + grab.failure + "; nothing is stored for it");
        if (!notified && notify)
            notify(kNoticePrefix + grab.failure);
        notified = true;
    }
    if (done && done->done)
        done->done(std::move(grab));
}
