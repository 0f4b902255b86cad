#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <string>
#include <vector>

// A status notifier watcher with a host, as a panel offers one, on a
// connection of its own: it records the items that register and talks to
// them through the bus as a host does.
class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT

public:
    static const QString kItemInterface;

    // On the session bus, or on the bus at that address.
    explicit FakeStatusNotifierWatcher(const std::string& address = {});
    ~FakeStatusNotifierWatcher() override;

    bool start();
    void stop();

    // A call to the latest item (or to its menu at that path), answered while
    // the GUI thread (which serves the item too) goes on.
    QDBusMessage callItem(const QString& interface, const QString& member, const QVariantList& arguments = {},
                          const QString& path = QStringLiteral("/StatusNotifierItem"));
    // A round trip through the client's GUI thread: what the client was told
    // before has been handled, and what it sent meanwhile has come.
    void roundTripToClient();
    QVariantMap itemProperties();
    // Listening once this returns: the bus has the match rule before any later signal.
    void listenForToolTips();
    bool itemNamePresent() const;
    // Clicks the latest item's menu entry of that label, as a host does; false when there is none.
    bool clickMenuEntry(const QString& label);

    // The service names the items registered, in order.
    std::vector<QString> registrations;
    int toolTipsHeard = 0;

private Q_SLOTS:
    void newToolTip() { ++toolTipsHeard; }

private:
    QDBusMessage call(const QString& service, const QString& interface, const QString& member,
                      const QVariantList& arguments = {},
                      const QString& path = QStringLiteral("/StatusNotifierItem"));

    class Object : public QDBusVirtualObject {
    public:
        explicit Object(FakeStatusNotifierWatcher* owner) : owner(owner) {}
        // What a panel's watcher offers: Qt's own item asks for it before it registers.
        QString introspect(const QString&) const override;
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    private:
        FakeStatusNotifierWatcher* owner;
    };

    QDBusConnection bus;
    Object object;
};
