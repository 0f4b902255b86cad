#include "capture/ScreenshotPermission.h"

#include "platform/SystemLog.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QMap>
#include <QStringList>

#include <limits>
#include <optional>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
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

} // namespace

struct ScreenshotPermission::Look {
    std::uint64_t serial = 0;
    // The question was put for this look, and what the worker answered (none: no answer).
    bool asked = false;
    std::optional<bool> allowed;
    // Another access dialog was up: the question waits to be put again.
    bool retrying = false;
    bool waitedForOther = false;
};

ScreenshotPermission::ScreenshotPermission(const QDBusConnection& bus, bool gnome,
                                           std::chrono::milliseconds retryEvery, Handles handles,
                                           const QString& journal)
    : bus(bus), gnome(gnome), handles(std::move(handles)), shellStartup(journal) {
    retry.setSingleShot(true);
    retry.setInterval(retryEvery);
    connect(&retry, &QTimer::timeout, this, [this] {
        if (look && look->retrying) {
            look->retrying = false;
            ask();
        }
    });
}

ScreenshotPermission::~ScreenshotPermission() = default;

bool ScreenshotPermission::unreachable(const QDBusError& error) {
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

void ScreenshotPermission::check() {
    look = std::make_unique<Look>();
    look->serial = ++looks;
    // Only GNOME's portal reads the store (KDE's and wlroots' give the screen whatever it holds).
    if (!gnome) {
        decide(Verdict::Go);
        return;
    }
    lookUp();
}

void ScreenshotPermission::drop() {
    retry.stop();
    shellStartup.cancel();
    look.reset();
}

void ScreenshotPermission::decide(Verdict verdict, std::string reason) {
    // Over before it is told: what is told may start the next check at once.
    drop();
    emit decided(Outcome{verdict, std::move(reason)});
}

void ScreenshotPermission::whenAnswered(const QDBusPendingCall& call,
                                        std::function<void(const QDBusMessage&)> then) {
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    const std::uint64_t serial = look->serial;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, serial, then = std::move(then)] {
                watcher->deleteLater();
                if (look && look->serial == serial)
                    then(watcher->reply());
            });
}

// What GNOME's portal will do: the permission store says (table and id
// "screenshot", app id "" for every unsandboxed program).
void ScreenshotPermission::lookUp() {
    QDBusMessage call = QDBusMessage::createMethodCall(kStore, kStorePath, kStore, QStringLiteral("Lookup"));
    call << QStringLiteral("screenshot") << QStringLiteral("screenshot");
    whenAnswered(bus.asyncCall(call, kStoreWaitMs),
                 [this](const QDBusMessage& reply) { looked(storedIn(reply)); });
}

ScreenshotPermission::Stored ScreenshotPermission::storedIn(const QDBusMessage& reply) {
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

void ScreenshotPermission::looked(Stored stored) {
    switch (stored) {
    case Stored::Yes:
        decide(Verdict::Go);
        return;
    case Stored::No:
        // The portal refuses every request while "no" is stored.
        emit accessChanged(ScreenGrabber::Access::Refused);
        decide(Verdict::GoStoredNo);
        return;
    case Stored::Nothing:
        if (!look->asked) {
            lookForShell();
            return;
        }
        // Asked, and still nothing stored: the worker's answer did not reach the store.
        if (look->allowed == false)
            decide(Verdict::Refused);
        else
            decide(Verdict::Ended, look->allowed.has_value()
                                       ? "the desktop's permission store did not keep the answer"
                                       : "the desktop's screenshot question ended without an answer");
        return;
    case Stored::Other:
    case Stored::NoStore:
        // Another answer ("ask": every time), or no store to tell: the portal puts its own question.
        decide(Verdict::GoPortalAsks);
        return;
    }
}

void ScreenshotPermission::lookForShell() {
    // The dialog's owner is gnome-shell itself: its process tells whether it is still starting.
    QDBusMessage call = QDBusMessage::createMethodCall(kBus, QStringLiteral("/org/freedesktop/DBus"), kBus,
                                                       QStringLiteral("GetConnectionUnixProcessID"));
    call << kShell;
    whenAnswered(bus.asyncCall(call, kStoreWaitMs), [this](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            reply.arguments().front().userType() == QMetaType::UInt) {
            const std::uint64_t serial = look->serial;
            shellStartup.whenStarted(static_cast<pid_t>(reply.arguments().front().toUInt()), [this, serial] {
                if (look && look->serial == serial)
                    ask();
            });
            return;
        }
        if (!shellMissingTold)
            platform::systemLog(
                "Screenshots: gnome-shell's access dialog (org.gnome.Shell.Portal) is not on "
                "the bus; the desktop portal asks itself, and only an answer within 25 s counts");
        shellMissingTold = true;
        decide(Verdict::GoPortalAsks);
    });
}

// The question the portal would put, through gnome-shell's own dialog, without the portal's 25 s limit.
void ScreenshotPermission::ask() {
    if (!look->asked) {
        look->asked = true;
        platform::systemLog("Screenshots: the desktop is asking whether Moxtrel may take them; captures wait "
                            "for the answer");
        emit accessChanged(ScreenGrabber::Access::Asking);
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kShell, kPath, kAccess, QStringLiteral("AccessDialog"));
    const QVariantMap options{{QStringLiteral("grant_label"), QStringLiteral("Allow")},
                              {QStringLiteral("deny_label"), QStringLiteral("Deny")}};
    // App id "": the question is the one the portal puts for every unsandboxed program.
    call << QVariant::fromValue(QDBusObjectPath(handles(QStringLiteral("moxtrelquestion")))) << QString()
         << QString() << QString::fromUtf8(kQuestionTitle) << QString::fromUtf8(kQuestionSubtitle)
         << QString::fromUtf8(kQuestionBody) << options;
    whenAnswered(bus.asyncCall(call, kNoTimeout), [this](const QDBusMessage& reply) { answered(reply); });
}

void ScreenshotPermission::answered(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error(reply);
        if (error.type() == QDBusError::LimitsExceeded) {
            // gnome-shell shows one access dialog at a time, and keeps one whose caller has gone.
            if (!look->waitedForOther)
                platform::systemLog("Screenshots: the desktop is showing another access dialog; Moxtrel asks "
                                    "once it has gone");
            look->waitedForOther = true;
            look->retrying = true;
            retry.start();
            return;
        }
        if (unreachable(error)) {
            platform::systemLog("Screenshots: gnome-shell's access dialog cannot be reached (" +
                                error.message().toStdString() +
                                "); the desktop portal asks itself, and only an answer within 25 s counts");
            emit accessChanged(ScreenGrabber::Access::Open);
            decide(Verdict::GoPortalAsks);
            return;
        }
        platform::systemLog("Screenshots: the desktop's question failed: " + error.message().toStdString() +
                            "; nothing is stored");
        decide(Verdict::Ended, "the desktop's screenshot question failed: " + error.message().toStdString());
        return;
    }
    const QVariantList arguments = reply.arguments();
    if (arguments.isEmpty() || arguments.front().userType() != QMetaType::UInt) {
        platform::systemLog("Screenshots: the desktop's question gave an answer of another form; nothing is "
                            "stored");
        decide(Verdict::Ended, "the desktop's screenshot question ended without an answer");
        return;
    }
    const uint code = arguments.front().toUInt();
    if (code == 0 || code == 1) {
        store(code == 0);
        return;
    }
    platform::systemLog("Screenshots: the desktop's question ended without an answer (response " +
                        std::to_string(code) + "); nothing is stored");
    decide(Verdict::Ended, "the desktop's screenshot question ended without an answer");
}

// The answer kept as the portal keeps it; the store then says what comes next.
void ScreenshotPermission::store(bool allowed) {
    look->allowed = allowed;
    platform::systemLog(std::string("Screenshots: ") + (allowed ? "allowed" : "denied") +
                        " in the desktop's dialog; the permission store keeps the answer for every program "
                        "outside a sandbox");
    emit accessChanged(allowed ? ScreenGrabber::Access::Open : ScreenGrabber::Access::Refused);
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
