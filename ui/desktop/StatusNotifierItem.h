#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QIcon>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QString>

#include <chrono>
#include <functional>

class QDBusServiceWatcher;
class QMenu;
class QTimer;
class StatusNotifierMenu;

// One picture of a status notifier icon: ARGB32, each pixel in network byte order.
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using StatusNotifierPixmaps = QList<StatusNotifierPixmap>;

struct StatusNotifierToolTip {
    QString iconName;
    StatusNotifierPixmaps pixmaps;
    QString title;
    QString text;
};

Q_DECLARE_METATYPE(StatusNotifierPixmap)
Q_DECLARE_METATYPE(StatusNotifierToolTip)

QDBusArgument& operator<<(QDBusArgument& out, const StatusNotifierPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& in, StatusNotifierPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& out, const StatusNotifierToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& in, StatusNotifierToolTip& tip);

// The tray icon as a status notifier item on the session bus, for a host
// (KDE, waybar, GNOME's AppIndicator extension) that shows up after Qt chose
// the XEmbed tray for the process. It registers with the status notifier
// watcher whenever one appears, again when the watcher restarts, and stands
// back while an XEmbed tray shows the icon, so there is never a second icon.
// The tray menu goes with it over dbusmenu; a host that asks the item for a
// context menu instead gets the QMenu where it asks.
class StatusNotifierItem : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(StatusNotifierPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menuPath)

public:
    struct Actions {
        std::function<void()> activate;
        // Whether an XEmbed tray shows the icon now.
        std::function<bool()> otherTrayShown;
    };

    StatusNotifierItem(const QString& title, const QIcon& icon, QMenu* menu, Actions actions,
                       QObject* parent = nullptr);
    // On the given bus, looking for an XEmbed tray once a period (tests shorten it).
    StatusNotifierItem(const QDBusConnection& connection, std::chrono::milliseconds checkPeriod,
                       const QString& title, const QIcon& icon, QMenu* menu, Actions actions,
                       QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether a host has registered with the watcher, as Qt asks once to
    // choose its own D-Bus tray; false without a watcher.
    static bool hostRegistered(const QDBusConnection& bus);

    // Registered with a watcher that has a host: the icon is on the screen.
    bool shown() const { return registered && hostThere; }
    // The tooltip's title; hosts hear of it only when it changed.
    void setToolTip(const QString& text);

    QString category() const;
    QString id() const;
    QString title() const { return itemTitle; }
    QString status() const;
    QString iconName() const;
    StatusNotifierPixmaps iconPixmap() const { return pixmaps; }
    StatusNotifierToolTip toolTip() const;
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menuPath() const;

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(int x, int y);
    Q_SCRIPTABLE void SecondaryActivate(int x, int y);
    Q_SCRIPTABLE void ContextMenu(int x, int y);
    Q_SCRIPTABLE void Scroll(int delta, const QString& orientation);

Q_SIGNALS:
    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString& status);

private Q_SLOTS:
    void hostAppeared();
    void hostLeft();

private:
    void watcherAppeared();
    void watcherLeft();
    void registerWithWatcher();
    void askForHost();
    void withdraw();
    void checkOtherTray();
    // Asks the bus for the item's name unless a refusal's pause is still on; true when it is held.
    bool takeName();

    QDBusConnection bus;
    QString itemTitle;
    QString tip;
    QIcon icon;
    StatusNotifierPixmaps pixmaps;
    QMenu* menu;
    StatusNotifierMenu* exportedMenu = nullptr;
    Actions actions;
    QString service;
    bool exported = false;
    bool menuExported = false;
    bool named = false;
    bool registered = false;
    bool hostThere = false;
    QDBusServiceWatcher* watcher = nullptr;
    // While a watcher is there: an XEmbed tray may come or go meanwhile.
    QTimer* otherTrayCheck = nullptr;
    // After the bus refused the name: the checks to let pass before asking
    // again, and the pause of the latest refusal; said once until it is held.
    int checksBeforeNameAsked = 0;
    int namePauseChecks = 0;
    bool nameRefusalTold = false;
};
