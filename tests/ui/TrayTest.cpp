// The badge in the system tray when the desktop has one (trayer, an XEmbed
// tray host, or a status notifier host that comes after the client) and in
// the window title alone when it has none.
#include "tests/ui/FakeStatusNotifierWatcher.h"
#include "tests/ui/UiEnvironment.h"
#include "tests/ui/UiFixture.h"

#include "tests/common/LogCapture.h"
#include "tests/common/x11/DBusSession.h"

#include "bridge/CAppBridge.h"
#include "engine/Globals.h"
#include "ui/TrayBadge.h"
#include "ui/desktop/StatusNotifierItem.h"
#include "ui/desktop/StatusNotifierMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QRegularExpression>
#include <QSystemTrayIcon>

#include <memory>
#include <vector>

namespace {

const QString kItemInterface = FakeStatusNotifierWatcher::kItemInterface;

bool hasBadge(const QString& title) {
    static const QRegularExpression badge(QString::fromUtf8("^Moxtrel — \\d\\d:\\d\\d:\\d\\d$"));
    return badge.match(title).hasMatch();
}

class TrayTest : public UiTest {
protected:
    void TearDown() override {
        delegate.reset();
        // The next test finds the display without a tray, as it was.
        tray.reset();
        EXPECT_TRUE(waitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
    }
    void startTray() {
        tray = std::make_unique<ChildProcess>(std::vector<std::string>{"trayer"}, UiEnvironment::display());
        ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
            << "trayer did not start";
    }
    // Starts work and waits for the first tick's badge in the title.
    void work() {
        clickWorkButton();
        ASSERT_TRUE(waitFor([&] { return hasBadge(delegate->window()->windowTitle()); }))
            << delegate->window()->windowTitle().toStdString();
    }
    // Stops work; the badge keeps its last text until the next count shown
    // outside a session, which removes it.
    void stopWorkAndShowTheCount() {
        clickWorkButton();
        ASSERT_TRUE(waitFor([&] { return text(delegate->statusText()) == "Not Working"; }));
        settle();
        EXPECT_TRUE(hasBadge(delegate->window()->windowTitle()));
        g_appBridge.load()->updateWorkedToday(g_app.load()->secondsToday.load());
    }

    std::unique_ptr<ChildProcess> tray;
};

TEST_F(TrayTest, WithATrayTheIconCarriesTheBadgeDuringASessionOnly) {
    startTray();
    launch();
    QSystemTrayIcon* icon = delegate->trayIcon();
    EXPECT_TRUE(icon->isVisible());
    // Embedded by the host: it has a place on the screen.
    EXPECT_TRUE(waitFor([&] { return icon->geometry().isValid(); }));
    EXPECT_EQ(icon->toolTip(), "Moxtrel");
    signIn();

    work();
    EXPECT_TRUE(waitFor([&] { return hasBadge(icon->toolTip()); })) << icon->toolTip().toStdString();
    EXPECT_EQ(icon->toolTip(), delegate->window()->windowTitle());

    stopWorkAndShowTheCount();
    EXPECT_TRUE(waitFor([&] { return icon->toolTip() == "Moxtrel"; })) << icon->toolTip().toStdString();
    EXPECT_EQ(delegate->window()->windowTitle(), "Moxtrel");
}

TEST_F(TrayTest, WithoutATrayTheWindowTitleAloneCarriesTheBadge) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    launch();
    // Nothing embedded it: it has no place on the screen.
    EXPECT_FALSE(delegate->trayIcon()->geometry().isValid());
    signIn();
    work();
    EXPECT_EQ(delegate->trayIcon()->toolTip(), delegate->window()->windowTitle());
    EXPECT_TRUE(delegate->window()->isVisible());
    stopWorkAndShowTheCount();
    EXPECT_TRUE(waitFor([&] { return delegate->window()->windowTitle() == "Moxtrel"; }))
        << delegate->window()->windowTitle().toStdString();
}

TEST_F(TrayTest, HiddenWithATrayOnlyTheTooltipCountsAndTheTitleCatchesUpWhenShown) {
    startTray();
    launch();
    signIn();
    work();
    QSystemTrayIcon* icon = delegate->trayIcon();
    delegate->window()->close();
    const QString titleWhenHidden = delegate->window()->windowTitle();
    // The tooltip moves on while the title waits.
    EXPECT_TRUE(waitFor([&] { return hasBadge(icon->toolTip()) && icon->toolTip() != titleWhenHidden; }));
    EXPECT_EQ(delegate->window()->windowTitle(), titleWhenHidden);
    delegate->showWindow();
    EXPECT_TRUE(waitFor([&] { return delegate->window()->windowTitle() == icon->toolTip(); }));
}

TEST_F(TrayTest, ATrayStartedLaterShowsTheIconAndClosingWithoutOneSaysSoOnce) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    launch();
    QSystemTrayIcon* icon = delegate->trayIcon();
    // The icon by its theme name, with pixmaps for hosts that do not look names up.
    EXPECT_EQ(icon->icon().name(), MOXTREL_APP_ID);
    EXPECT_FALSE(icon->icon().availableSizes().isEmpty());
    const size_t before = notifications().size();
    delegate->window()->close();
    delegate->window()->close();
    const auto told = notifications();
    ASSERT_EQ(told.size(), before + 1);
    EXPECT_NE(told.back().find("still running"), std::string::npos) << told.back();

    startTray();
    EXPECT_TRUE(waitFor([&] { return icon->geometry().isValid(); }))
        << "the later tray did not embed the icon";
    delegate->showWindow();
    delegate->window()->close();
    EXPECT_EQ(notifications().size(), before + 1);
}

TEST_F(TrayTest, AStatusNotifierHostStartedLaterShowsTheItemAndBringsTheWindowBack) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    launch();
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(waitFor([&] { return watcher.registrations.size() == 1; })) << "the item did not register";
    EXPECT_TRUE(watcher.registrations[0].startsWith(
        QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid())));

    const QVariantMap properties = watcher.itemProperties();
    EXPECT_EQ(properties.value("Id").toString(), MOXTREL_APP_ID);
    EXPECT_EQ(properties.value("Category").toString(), "ApplicationStatus");
    EXPECT_EQ(properties.value("Status").toString(), "Active");
    EXPECT_EQ(properties.value("IconName").toString(), MOXTREL_APP_ID);
    EXPECT_FALSE(properties.value("ItemIsMenu").toBool());
    EXPECT_EQ(qdbus_cast<StatusNotifierToolTip>(properties.value("ToolTip")).title, "Moxtrel");
    // Pictures for hosts that do not look names up, each pixel A, R, G, B.
    const auto pixmaps = qdbus_cast<StatusNotifierPixmaps>(properties.value("IconPixmap"));
    ASSERT_FALSE(pixmaps.isEmpty());
    for (const StatusNotifierPixmap& pixmap : pixmaps)
        EXPECT_EQ(pixmap.argb.size(), pixmap.width * pixmap.height * 4) << pixmap.width;
    const StatusNotifierPixmap& largest = pixmaps.back();
    const QImage drawn = TrayBadge::appIcon().pixmap(QSize(largest.width, largest.height), 1.0).toImage();
    const QRgb middle = drawn.pixel(largest.width / 2, largest.height / 2);
    const auto* at = reinterpret_cast<const uchar*>(largest.argb.constData()) +
                     4 * (largest.height / 2 * largest.width + largest.width / 2);
    EXPECT_EQ((std::vector<int>{at[0], at[1], at[2], at[3]}),
              (std::vector<int>{qAlpha(middle), qRed(middle), qGreen(middle), qBlue(middle)}));

    // The tooltip carries the badge; the host hears of a change, not of a repeat.
    watcher.listenForToolTips();
    settle();
    delegate->setBadgeLabel("00:00:05");
    delegate->setBadgeLabel("00:00:05");
    delegate->setBadgeLabel("00:00:06");
    ASSERT_TRUE(waitFor([&] { return watcher.toolTipsHeard >= 2; }));
    EXPECT_EQ(watcher.toolTipsHeard, 2);
    EXPECT_EQ(qdbus_cast<StatusNotifierToolTip>(watcher.itemProperties().value("ToolTip")).title,
              QString::fromUtf8("Moxtrel — 00:00:06"));

    // The host shows the icon, so closing hides the window without a word, and
    // a click on the icon brings it back.
    const size_t before = notifications().size();
    delegate->window()->close();
    EXPECT_FALSE(delegate->window()->isVisible());
    EXPECT_EQ(notifications().size(), before);
    watcher.callItem(kItemInterface, QStringLiteral("Activate"), {0, 0});
    EXPECT_TRUE(waitFor([&] { return delegate->window()->isVisible(); }));

    // The host draws the tray menu from its layout; a click on an entry is its action.
    const QString menuPath = qvariant_cast<QDBusObjectPath>(properties.value("Menu")).path();
    const QDBusMessage layoutReply =
        watcher.callItem(QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"),
                         {0, -1, QStringList()}, menuPath);
    ASSERT_EQ(layoutReply.arguments().size(), 2) << layoutReply.errorMessage().toStdString();
    const auto layout = qdbus_cast<DBusMenuLayout>(layoutReply.arguments().at(1));
    std::vector<std::string> entries;
    for (const DBusMenuLayout& entry : layout.children)
        entries.push_back(entry.properties.value("type").toString() == "separator"
                              ? "-"
                              : entry.properties.value("label").toString().toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"Show Moxtrel", "Capture Window…", "-", "Quit"}));
    delegate->window()->close();
    ASSERT_FALSE(layout.children.isEmpty());
    watcher.callItem(QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
                     {layout.children.front().id, QStringLiteral("clicked"),
                      QVariant::fromValue(QDBusVariant(QString())), 0u},
                     menuPath);
    EXPECT_TRUE(waitFor([&] { return delegate->window()->isVisible(); }));

    // A restarted watcher knows nothing of the item: it registers again.
    watcher.stop();
    ASSERT_TRUE(watcher.start());
    EXPECT_TRUE(waitFor([&] { return watcher.registrations.size() == 2; }))
        << "no registration after the restart";
    EXPECT_EQ(watcher.itemProperties().value("IconName").toString(), MOXTREL_APP_ID);
}

TEST_F(TrayTest, WhileAnXEmbedTrayShowsTheIconTheStatusNotifierItemStandsBack) {
    startTray();
    launch();
    ASSERT_TRUE(waitFor([&] { return delegate->trayIcon()->geometry().isValid(); }));
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.start());
    // The client saw the watcher come: still no item.
    watcher.roundTripToClient();
    EXPECT_TRUE(watcher.registrations.empty());

    // The XEmbed tray goes: the host gets the item, and loses it when the tray is back.
    tray.reset();
    ASSERT_TRUE(waitFor([&] { return watcher.registrations.size() == 1; }, 15000))
        << "no item after the tray left";
    startTray();
    EXPECT_TRUE(waitFor([&] { return !watcher.itemNamePresent(); }, 15000)) << "two icons";
}

// A bus whose policy refuses the item's name, as a sandbox may: the item tries
// again and again meanwhile, says so once, and takes the name once the bus allows it.
TEST(StatusNotifierItemTest, ARefusedNameIsToldOnceAndTakenWhenTheBusAllowsIt) {
    DBusSession refusing;
    ASSERT_FALSE(refusing.address().empty()) << "dbus-daemon did not start";
    // A prefix is matched by whole parts of the name: this one holds the watcher's name too.
    ASSERT_TRUE(refusing.setPolicyRules(
        R"(<deny own_prefix="org.kde"/><allow own="org.kde.StatusNotifierWatcher"/>)"))
        << "dbus-send could not reload the bus's policy";
    FakeStatusNotifierWatcher watcher(refusing.address());
    ASSERT_TRUE(watcher.start());
    const QString connection = QStringLiteral("refusing-bus-item");
    LogCapture log;
    QMenu menu;
    int checks = 0;
    auto item = std::make_unique<StatusNotifierItem>(
        QDBusConnection::connectToBus(QString::fromStdString(refusing.address()), connection),
        std::chrono::milliseconds(5), QStringLiteral("Moxtrel"), TrayBadge::appIcon(), &menu,
        StatusNotifierItem::Actions{[] {},
                                    [&] {
                                        ++checks;
                                        return false;
                                    }});
    // Many periods of the item's check, each a chance to try for the name again.
    ASSERT_TRUE(waitFor([&] { return checks >= 60; }));
    EXPECT_EQ(log.mentionCount("Status notifier item not offered"), 1);
    EXPECT_TRUE(watcher.registrations.empty());

    ASSERT_TRUE(refusing.setPolicyRules({}));
    EXPECT_TRUE(waitFor([&] { return watcher.registrations.size() == 1; }))
        << "no item once the bus allowed it";
    EXPECT_EQ(log.mentionCount("Status notifier item not offered"), 1);
    item.reset();
    QDBusConnection::disconnectFromBus(connection);
}

// The tray menu on a bus of its own, asked as a host asks, one entry and one
// property at a time or in batches of whatever size a peer sends.
class StatusNotifierMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        QAction* show = menu.addAction(QStringLiteral("Show_Moxtrel"));
        QObject::connect(show, &QAction::triggered, [this] { ++shown; });
        menu.addSeparator();
        menu.addAction(QStringLiteral("Capture Window…"))->setEnabled(false);
        menu.addAction(QStringLiteral("Quit"))->setVisible(false);
        ASSERT_TRUE(server.registerObject(QStringLiteral("/MenuBar"), &exported,
                                          QDBusConnection::ExportScriptableSlots |
                                              QDBusConnection::ExportScriptableProperties));
    }
    void TearDown() override {
        server.unregisterObject(QStringLiteral("/MenuBar"));
        QDBusConnection::disconnectFromBus(QStringLiteral("menu-server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("menu-host"));
    }
    // Answered, or given up after 5 s (a call nobody answers waits for the bus's 25 s).
    QDBusMessage call(const QString& member, const QVariantList& arguments) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(server.baseService(), QStringLiteral("/MenuBar"),
                                           QStringLiteral("com.canonical.dbusmenu"), member);
        message.setArguments(arguments);
        QDBusPendingCall pending = host.asyncCall(message, 5000);
        EXPECT_TRUE(waitFor([&] { return pending.isFinished(); }));
        return pending.reply();
    }

    DBusSession bus;
    QDBusConnection server =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("menu-server"));
    QDBusConnection host =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("menu-host"));
    QMenu menu;
    StatusNotifierMenu exported{&menu};
    int shown = 0;
};

TEST_F(StatusNotifierMenuTest, GetPropertyAnswersEveryPropertyOfEveryEntryAtOnce) {
    const QVariant noShortcut = QVariant::fromValue(QList<QStringList>());
    // Entries: 0 the root, 1 "Show_Moxtrel", 2 a separator, 3 disabled, 4 hidden.
    const struct {
        int id;
        const char* name;
        QVariant value;
    } cases[] = {
        {0, "children-display", QStringLiteral("submenu")},
        {0, "type", QStringLiteral("standard")},
        {1, "label", QStringLiteral("Show__Moxtrel")},
        {1, "type", QStringLiteral("standard")},
        {1, "enabled", true},
        {1, "visible", true},
        {1, "icon-name", QString()},
        {1, "icon-data", QByteArray()},
        {1, "shortcut", noShortcut},
        {1, "toggle-type", QString()},
        {1, "toggle-state", -1},
        {1, "children-display", QString()},
        {1, "disposition", QStringLiteral("normal")},
        {1, "accessible-desc", QString()},
        {2, "type", QStringLiteral("separator")},
        {2, "label", QString()},
        {2, "enabled", true},
        {3, "enabled", false},
        {3, "visible", true},
        {3, "label", QStringLiteral("Capture Window…")},
        {4, "visible", false},
        {4, "icon-name", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.name);
        const QDBusMessage reply = call(QStringLiteral("GetProperty"), {c.id, QString::fromUtf8(c.name)});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        ASSERT_EQ(reply.arguments().size(), 1);
        QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
        if (c.value.userType() == noShortcut.userType())
            value = QVariant::fromValue(qdbus_cast<QList<QStringList>>(value));
        EXPECT_EQ(value, c.value) << value.typeName();
    }

    // An unknown property or entry is an error, at once.
    const QDBusMessage unknownProperty = call(QStringLiteral("GetProperty"), {1, QStringLiteral("no-such")});
    EXPECT_EQ(unknownProperty.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(unknownProperty.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"));
    const QDBusMessage unknownEntry = call(QStringLiteral("GetProperty"), {99, QStringLiteral("label")});
    EXPECT_EQ(unknownEntry.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(unknownEntry.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
}

TEST_F(StatusNotifierMenuTest, BatchCallsTakeEachIdOnceAndAFewHundredAtMost) {
    // 60,000 ids: the menu's entries over and over.
    QList<int> repeated;
    for (int i = 0; i < 60000; ++i)
        repeated.append(i % 5);
    const QDBusMessage reply =
        call(QStringLiteral("GetGroupProperties"), {QVariant::fromValue(repeated), QStringList()});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    std::vector<int> ids;
    for (const DBusMenuItem& item : qdbus_cast<DBusMenuItems>(reply.arguments().constFirst()))
        ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4}));

    // Past the first few hundred distinct ids the rest go unread, known or not.
    QList<int> unknownFirst;
    for (int i = 0; i < 60000; ++i)
        unknownFirst.append(1000 + i);
    unknownFirst.append(1);
    const QDBusMessage none =
        call(QStringLiteral("GetGroupProperties"), {QVariant::fromValue(unknownFirst), QStringList()});
    ASSERT_EQ(none.type(), QDBusMessage::ReplyMessage) << none.errorMessage().toStdString();
    EXPECT_TRUE(qdbus_cast<DBusMenuItems>(none.arguments().constFirst()).isEmpty());

    // 60,000 clicks on one entry are one click; the unknown ids named back are bounded too.
    DBusMenuEvents clicks;
    for (int i = 0; i < 60000; ++i)
        clicks.append(
            DBusMenuEvent{i % 2 ? 1 : 1000 + i, QStringLiteral("clicked"), QDBusVariant(QString()), 0u});
    const QDBusMessage events = call(QStringLiteral("EventGroup"), {QVariant::fromValue(clicks)});
    ASSERT_EQ(events.type(), QDBusMessage::ReplyMessage) << events.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QList<int>>(events.arguments().constFirst()).size(),
              StatusNotifierMenu::kMostIdsPerCall - 1);
    ASSERT_TRUE(waitFor([&] { return shown > 0; }));
    // Past the click's own queued trigger: a round trip through the server's thread.
    call(QStringLiteral("AboutToShow"), {0});
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 1);
}

} // namespace
