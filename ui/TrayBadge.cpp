#include "ui/TrayBadge.h"

#include "ui/desktop/StatusNotifierItem.h"

#include <QDBusConnection>

#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

TrayBadge::TrayBadge(QWidget* window, const QString& title, Actions actions, QObject* parent)
    : QObject(parent), window(window), title(title), actions(std::move(actions)) {
    // Qt chooses its own status notifier item or the XEmbed icon once per
    // process, when the first tray icon is made, by whether a host is there:
    // asked the same way just before, so that there is never a second icon.
    static const bool qtServesHosts = StatusNotifierItem::hostRegistered(QDBusConnection::sessionBus());
    tray = new QSystemTrayIcon(appIcon(), this);
    tray->setToolTip(title);
    menu = std::make_unique<QMenu>();
    menu->addAction(QStringLiteral("Show Moxtrel"), this, [this] { this->actions.showWindow(); });
    menu->addAction(QStringLiteral("Capture Window…"), this, [this] { this->actions.captureWindow(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit"), this, [this] { this->actions.quit(); });
    tray->setContextMenu(menu.get());
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            this->actions.showWindow();
    });
    // Shown whether or not a tray is there yet: Qt embeds the icon when a tray
    // appears later and takes it back when it goes. Meanwhile (plain GNOME)
    // the window title carries the badge alone.
    tray->show();
    if (!qtServesHosts)
        item = new StatusNotifierItem(
            title, appIcon(), menu.get(),
            StatusNotifierItem::Actions{[this] { this->actions.showWindow(); },
                                        [] {
                                            return QSystemTrayIcon::isSystemTrayAvailable();
                                        }},
            this);
    latest = title;
    window->installEventFilter(this);
}

bool TrayBadge::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window && event->type() == QEvent::Hide) {
        // Asked once per hiding, not at every second of the badge.
        hiddenToTray = trayShown();
    } else if (watched == window && event->type() == QEvent::Show) {
        hiddenToTray = false;
        window->setWindowTitle(latest);
    }
    return QObject::eventFilter(watched, event);
}

bool TrayBadge::trayShown() const {
    return QSystemTrayIcon::isSystemTrayAvailable() || (item && item->shown());
}

QIcon TrayBadge::appIcon() {
    static const bool searched = [] {
        QIcon::setFallbackSearchPaths(QIcon::fallbackSearchPaths() << QStringLiteral(":/icons"));
        return true;
    }();
    (void)searched;
    return QIcon::fromTheme(QStringLiteral(MOXTREL_APP_ID));
}

TrayBadge::~TrayBadge() = default;

void TrayBadge::setBadgeLabel(const std::string& label) {
    QString shown = title;
    if (!label.empty())
        shown += QStringLiteral(" — ") + QString::fromStdString(label);
    if (shown == latest)
        return;
    latest = shown;
    tray->setToolTip(shown);
    if (item)
        item->setToolTip(shown);
    // Hidden with a tray, only the tray shows the badge; the title follows
    // when the window is shown again (each retitling is a round trip to X).
    if (!hiddenToTray)
        window->setWindowTitle(shown);
}
