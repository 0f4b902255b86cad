#include "ui/desktop/StatusNotifierItem.h"

#include "platform/SystemLog.h"
#include "ui/desktop/StatusNotifierMenu.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QMenu>
#include <QTimer>
#include <QtEndian>

#include <algorithm>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// Long enough that a slow round trip is no load, short enough that the
// second icon goes soon when an XEmbed tray joins a status notifier host.
constexpr std::chrono::milliseconds kOtherTrayCheck{3000};
// A name the bus refused (its policy, a sandbox) stays refused as a rule: it
// is asked for again after twice as many checks each time, up to about six
// minutes apart, so a policy that is lifted is still met.
constexpr int kFirstNamePauseChecks = 2;
constexpr int kMostNamePauseChecks = 128;

StatusNotifierPixmaps pixmapsOf(const QIcon& icon) {
    StatusNotifierPixmaps out;
    for (int size : {16, 22, 32, 48, 64}) {
        const QImage image =
            icon.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull() || (!out.isEmpty() && out.back().width == image.width()))
            continue;
        StatusNotifierPixmap pixmap{image.width(), image.height(), {}};
        pixmap.argb.resize(qsizetype(image.width()) * image.height() * 4);
        auto* to = reinterpret_cast<uchar*>(pixmap.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, to += 4)
                qToBigEndian(line[x], to);
        }
        out.append(std::move(pixmap));
    }
    return out;
}

void registerTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<StatusNotifierPixmap>();
        qDBusRegisterMetaType<StatusNotifierPixmaps>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        return true;
    }();
    (void)once;
}

// The watcher's answer to whether a host shows items now.
QDBusMessage hostQuestion() {
    QDBusMessage get =
        QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kProperties, QStringLiteral("Get"));
    get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    return get;
}

} // namespace

QDBusArgument& operator<<(QDBusArgument& out, const StatusNotifierPixmap& pixmap) {
    out.beginStructure();
    out << pixmap.width << pixmap.height << pixmap.argb;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, StatusNotifierPixmap& pixmap) {
    in.beginStructure();
    in >> pixmap.width >> pixmap.height >> pixmap.argb;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const StatusNotifierToolTip& tip) {
    out.beginStructure();
    out << tip.iconName << tip.pixmaps << tip.title << tip.text;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, StatusNotifierToolTip& tip) {
    in.beginStructure();
    in >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    in.endStructure();
    return in;
}

StatusNotifierItem::StatusNotifierItem(const QString& title, const QIcon& icon, QMenu* menu, Actions actions,
                                       QObject* parent)
    : StatusNotifierItem(QDBusConnection::sessionBus(), kOtherTrayCheck, title, icon, menu,
                         std::move(actions), parent) {}

StatusNotifierItem::StatusNotifierItem(const QDBusConnection& connection,
                                       std::chrono::milliseconds checkPeriod, const QString& title,
                                       const QIcon& icon, QMenu* menu, Actions actions, QObject* parent)
    : QObject(parent), bus(connection), itemTitle(title), tip(title), icon(icon), menu(menu),
      actions(std::move(actions)) {
    registerTypes();
    static int instances = 0;
    service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                  .arg(QCoreApplication::applicationPid())
                  .arg(++instances);
    if (!bus.isConnected()) {
        platform::systemLog("Status notifier item not offered: no D-Bus session bus");
        return;
    }
    exported =
        bus.registerObject(kPath, this,
                           QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals |
                               QDBusConnection::ExportScriptableProperties);
    if (!exported) {
        platform::systemLog("Status notifier item not offered: " + kPath.toStdString() + " is taken");
        return;
    }
    exportedMenu = new StatusNotifierMenu(menu, this);
    menuExported = bus.registerObject(kMenuPath, exportedMenu,
                                      QDBusConnection::ExportScriptableSlots |
                                          QDBusConnection::ExportScriptableProperties);
    bus.connect(kWatcher, kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostRegistered"), this,
                SLOT(hostAppeared()));
    bus.connect(kWatcher, kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostUnregistered"), this,
                SLOT(hostLeft()));
    otherTrayCheck = new QTimer(this);
    otherTrayCheck->setInterval(checkPeriod);
    connect(otherTrayCheck, &QTimer::timeout, this, &StatusNotifierItem::checkOtherTray);
    watcher = new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                watcherLeft();
                if (!newOwner.isEmpty())
                    watcherAppeared();
            });
    if (bus.interface()->isServiceRegistered(kWatcher))
        watcherAppeared();
}

StatusNotifierItem::~StatusNotifierItem() {
    if (named)
        bus.unregisterService(service);
    if (exported)
        bus.unregisterObject(kPath);
    if (menuExported)
        bus.unregisterObject(kMenuPath);
}

bool StatusNotifierItem::hostRegistered(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcher))
        return false;
    const QDBusMessage reply = bus.call(hostQuestion(), QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

void StatusNotifierItem::setToolTip(const QString& text) {
    if (text == tip)
        return;
    tip = text;
    // Every second while working: nobody to tell before a watcher knows the item.
    if (registered)
        emit NewToolTip();
}

QString StatusNotifierItem::category() const {
    return QStringLiteral("ApplicationStatus");
}

QString StatusNotifierItem::id() const {
    return QStringLiteral(MOXTREL_APP_ID);
}

QString StatusNotifierItem::status() const {
    return QStringLiteral("Active");
}

QString StatusNotifierItem::iconName() const {
    return QStringLiteral(MOXTREL_APP_ID);
}

// Without an exported menu, hosts ask for the context menu instead.
QDBusObjectPath StatusNotifierItem::menuPath() const {
    return QDBusObjectPath(menuExported ? kMenuPath : QStringLiteral("/NO_DBUSMENU"));
}

StatusNotifierToolTip StatusNotifierItem::toolTip() const {
    return StatusNotifierToolTip{{}, {}, tip, {}};
}

void StatusNotifierItem::Activate(int, int) {
    actions.activate();
}

void StatusNotifierItem::SecondaryActivate(int, int) {}

void StatusNotifierItem::ContextMenu(int x, int y) {
    menu->popup(QPoint(x, y));
}

void StatusNotifierItem::Scroll(int, const QString&) {}

void StatusNotifierItem::watcherAppeared() {
    otherTrayCheck->start();
    if (!actions.otherTrayShown())
        registerWithWatcher();
}

void StatusNotifierItem::watcherLeft() {
    otherTrayCheck->stop();
    registered = false;
    hostThere = false;
}

void StatusNotifierItem::registerWithWatcher() {
    // Drawn only for a host: most launches never meet one.
    if (pixmaps.isEmpty())
        pixmaps = pixmapsOf(icon);
    if (!takeName())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kWatcher,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << service;
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (done->isError()) {
            platform::systemLog("Status notifier item not registered: " + done->error().name().toStdString());
            return;
        }
        registered = true;
        askForHost();
    });
}

bool StatusNotifierItem::takeName() {
    if (named)
        return true;
    if (checksBeforeNameAsked > 0)
        return false;
    named = bus.registerService(service);
    if (named) {
        if (nameRefusalTold)
            platform::systemLog("Status notifier item offered: the bus gave it the name " +
                                service.toStdString());
        nameRefusalTold = false;
        namePauseChecks = 0;
        return true;
    }
    namePauseChecks =
        namePauseChecks == 0 ? kFirstNamePauseChecks : std::min(namePauseChecks * 2, kMostNamePauseChecks);
    checksBeforeNameAsked = namePauseChecks;
    if (!nameRefusalTold) {
        const bool taken = bus.interface()->isServiceRegistered(service);
        platform::systemLog("Status notifier item not offered: the name " + service.toStdString() +
                            (taken ? " is taken" : " is refused by the bus") +
                            "; it is asked for again at growing pauses");
        nameRefusalTold = true;
    }
    return false;
}

void StatusNotifierItem::askForHost() {
    auto* asked = new QDBusPendingCallWatcher(bus.asyncCall(hostQuestion()), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answer) {
        answer->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *answer;
        if (reply.isValid())
            hostThere = registered && reply.value().variant().toBool();
    });
}

void StatusNotifierItem::withdraw() {
    // The watcher drops an item whose name goes.
    if (named)
        bus.unregisterService(service);
    named = false;
    registered = false;
    hostThere = false;
}

void StatusNotifierItem::checkOtherTray() {
    if (checksBeforeNameAsked > 0)
        --checksBeforeNameAsked;
    const bool other = actions.otherTrayShown();
    if (other && named)
        withdraw();
    else if (!other && !named)
        registerWithWatcher();
}

void StatusNotifierItem::hostAppeared() {
    if (registered)
        hostThere = true;
}

void StatusNotifierItem::hostLeft() {
    // Another host may still be there.
    if (registered)
        askForHost();
}
