#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QMenu;
class QSystemTrayIcon;
class QWidget;
class StatusNotifierItem;

// The tray icon with its menu, and the badge: the time worked shown in the
// window title and in the icon's tooltip during a work session.
class TrayBadge : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> showWindow;
        std::function<void()> captureWindow;
        std::function<void()> quit;
    };

    TrayBadge(QWidget* window, const QString& title, Actions actions, QObject* parent = nullptr);
    ~TrayBadge() override;

    // GUI thread: the badge; empty for none.
    void setBadgeLabel(const std::string& label);
    QSystemTrayIcon* icon() const { return tray; }
    // A tray host shows the icon now (it may come and go at any time): an
    // XEmbed tray or a status notifier host.
    bool trayShown() const;
    // The application's icon by its theme name, with the built-in picture
    // where the theme has none, so a status notifier host gets the name too.
    static QIcon appIcon();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window;
    QString title;
    // The badge's latest text, and whether the window is hidden while a
    // tray shows the icon: the title then waits until the window is shown.
    QString latest;
    bool hiddenToTray = false;
    Actions actions;
    QSystemTrayIcon* tray = nullptr;
    std::unique_ptr<QMenu> menu;
    // For a status notifier host that comes after the launch; null where Qt
    // serves the hosts itself.
    StatusNotifierItem* item = nullptr;
};
