// Quitting ends the real client, whatever it is doing, while a tray host shows its icon: SIGTERM,
// Ctrl+Q and the tray menu's Quit each end the process within 10 s, and the day file holds the
// last count. Each row is a test of its own, so ctest runs them side by side.
#include "tests/ui/FakeStatusNotifierWatcher.h"
#include "tests/ui/UiEnvironment.h"
#include "tests/ui/UiFixture.h"

#include "tests/common/ChildProcess.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMap>
#include <QProcess>
#include <QSize>
#include <QSystemTrayIcon>
#include <QTcpServer>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>

namespace {

enum class State { SignedOut, SignInFailed, SignInPending, WorkingUploadStalled, NotificationUnanswered };
enum class Way { Sigterm, CtrlQ, TrayMenu, StatusNotifierMenu };

struct Row {
    State state;
    Way way;
};

// A notification service that takes every call and never answers one.
class SilentNotificationService : public QDBusVirtualObject {
public:
    SilentNotificationService()
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("silent-notifier"))) {
    }
    ~SilentNotificationService() override {
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("silent-notifier"));
    }
    bool start() {
        return bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this) &&
               bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.member() == QLatin1String("Notify"))
            ++calls;
        return true;
    }
    int calls = 0;

private:
    QDBusConnection bus;
};

// The next request to the path gets no answer until the client gives up; the switch is off once it has come.
DevFault deadOnce(const std::string& path) {
    DevFault fault;
    fault.kind = DevFaultKind::Dead;
    fault.count = 1;
    fault.pathPrefix = path;
    return fault;
}

// A port of 127.0.0.1 that nobody listens on.
std::uint16_t closedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const std::uint16_t port = probe.serverPort();
    probe.close();
    return port;
}

std::vector<QString> visibleWindowsOf(qint64 pid) {
    const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--pid"), QString::number(pid)});
    std::vector<QString> windows;
    if (found)
        for (const QString& line : found->split('\n', Qt::SkipEmptyParts))
            windows.push_back(line);
    return windows;
}

// A window's geometry as xdotool tells it (X, Y, WIDTH, HEIGHT), empty when it cannot.
QMap<QString, int> geometryOf(const QString& w) {
    QMap<QString, int> at;
    const auto shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), w});
    if (shell)
        for (const QString& line : shell->split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0)
                at.insert(line.left(equals), line.mid(equals + 1).toInt());
        }
    return at;
}

std::optional<QSize> windowSize(const QString& w) {
    const QMap<QString, int> at = geometryOf(w);
    if (!at.contains("WIDTH") || !at.contains("HEIGHT"))
        return std::nullopt;
    return QSize(at.value("WIDTH"), at.value("HEIGHT"));
}

// A window of icon size inside the tray (trayer stands at the screen's bottom left), not one
// that has not been embedded yet.
bool embeddedIcon(const QString& w) {
    const QMap<QString, int> at = geometryOf(w);
    return !at.isEmpty() && at.value("WIDTH") <= 64 && at.value("HEIGHT") <= 64 && at.value("Y") > 0;
}

class QuitTest : public ::testing::TestWithParam<Row> {
protected:
    QuitTest() { EXPECT_NE(server.start(), 0) << server.error(); }
    ~QuitTest() override {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(5000);
        }
        // The next test finds the display without a tray, as it was. (With the watcher on this thread,
        // Qt's question whether a tray is there would wait on this thread itself.)
        watcher.reset();
        if (tray) {
            tray.reset();
            waitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); });
        }
    }

    std::string dayFile() const { return home.dataHome() + "/moxtrel/sys/" + CMXApp::dayKey() + ".conf"; }
    std::string clientLog() { return (log += client.readAllStandardError()).toStdString(); }
    bool logged(const char* text) { return clientLog().find(text) != std::string::npos; }
    QString title() const { return xdotool({QStringLiteral("getwindowname"), window}).value_or(QString()); }
    bool answered(const std::string& path) const {
        for (const auto& request : server.requests())
            if (request.target.rfind(path, 0) == 0 && request.status == 200)
                return true;
        return false;
    }
    // The client's main window: the large visible one named Moxtrel (the tray icon's window may bear
    // the application's name too); empty while there is none.
    QString mainWindow() const {
        const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--pid"), QString::number(client.processId()),
                                    QStringLiteral("--name"), QStringLiteral("^Moxtrel")});
        if (found)
            for (const QString& w : found->split('\n', Qt::SkipEmptyParts))
                if (const auto size = windowSize(w); size && size->width() > 200 && size->height() > 200)
                    return w;
        return {};
    }
    // The window is asked for the focus until it has it (a busy window manager may pass a request
    // over), found afresh each time so that a window made anew since is the one asked.
    bool activated() {
        return waitFor(
            [&] {
                if (const QString now = mainWindow(); !now.isEmpty())
                    window = now;
                xdotool({QStringLiteral("windowactivate"), window});
                return xdotool({QStringLiteral("getactivewindow")}) == window;
            },
            20000);
    }
    bool fed(const QStringList& keys) {
        return activated() &&
               xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + keys);
    }

    void startTrayHost(Way way) {
        if (way == Way::StatusNotifierMenu) {
            watcher = std::make_unique<FakeStatusNotifierWatcher>();
            ASSERT_TRUE(watcher->start());
            return;
        }
        tray = std::make_unique<ChildProcess>(std::vector<std::string>{"trayer"}, UiEnvironment::display());
        ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
            << "trayer did not start";
    }

    void startClient(const QProcessEnvironment& environment) {
        client.setProcessEnvironment(environment);
        client.start(QStringLiteral(MOXTREL_BINARY), {});
        ASSERT_TRUE(client.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] {
            window = mainWindow();
            return !window.isEmpty() && logged("Desktop Path ------ ");
        })) << clientLog();
    }

    // Brings the client into the row's state; the working row reads the count shown last.
    void enter(State state) {
        switch (state) {
        case State::SignedOut:
            startClient(clientEnvironment(home, server));
            return;
        case State::SignInFailed: {
            QProcessEnvironment environment = clientEnvironment(home, server);
            environment.insert(QStringLiteral("MOXTREL_WEB_BASE_URL"),
                               QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
            startClient(environment);
            // The e-mail field has the focus at launch.
            ASSERT_TRUE(activated());
            ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"),
                                 QString::fromLatin1(kDevDemoEmail)}));
            ASSERT_TRUE(fed({QStringLiteral("Tab")}));
            ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"),
                                 QString::fromLatin1(kDevDemoPassword)}));
            ASSERT_TRUE(fed({QStringLiteral("Return")}));
            ASSERT_TRUE(waitFor([&] { return logged("curl failed"); })) << clientLog();
            return;
        }
        case State::SignInPending:
            seedRememberedSignInDueSoon(home);
            server.setFault(deadOnce("/api2/login"));
            startClient(clientEnvironment(home, server));
            ASSERT_TRUE(waitFor([&] { return server.fault().kind == DevFaultKind::None; }))
                << "no sign-in came";
            return;
        case State::WorkingUploadStalled:
            // The first capture falls due after three worked seconds; its log's upload gets no answer.
            seedRememberedSignInDueSoon(home);
            server.setFault(deadOnce("/api2/upload_file"));
            startClient(clientEnvironment(home, server));
            ASSERT_TRUE(waitFor([&] { return answered("/api2/userjobs"); })) << clientLog();
            // The work button has the focus in the signed-in view.
            ASSERT_TRUE(fed({QStringLiteral("space")}));
            ASSERT_TRUE(waitFor([&] { return server.fault().kind == DevFaultKind::None; }, 20000))
                << clientLog();
            ASSERT_TRUE(waitFor([&] { return (shown = badgeSeconds(title())).has_value(); }));
            return;
        case State::NotificationUnanswered: {
            notifier = std::make_unique<SilentNotificationService>();
            ASSERT_TRUE(notifier->start());
            seedRememberedSignInDueSoon(home);
            startClient(clientEnvironment(home, server));
            ASSERT_TRUE(waitFor([&] { return notifier->calls > 0; })) << clientLog();
            return;
        }
        }
    }

    void quitBy(Way way) {
        switch (way) {
        case Way::Sigterm:
            ASSERT_EQ(::kill(static_cast<pid_t>(client.processId()), SIGTERM), 0);
            return;
        case Way::CtrlQ:
            ASSERT_TRUE(fed({QStringLiteral("ctrl+q")}));
            return;
        case Way::TrayMenu: {
            // The icon is the client's other window, embedded in the tray; its menu opens at a right click.
            QString icon;
            ASSERT_TRUE(waitFor([&] {
                for (const QString& w : visibleWindowsOf(client.processId()))
                    if (w != window && embeddedIcon(w))
                        icon = w;
                return !icon.isEmpty();
            })) << "the tray did not show the icon";
            ASSERT_TRUE(
                xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), icon, QStringLiteral("4"),
                         QStringLiteral("4"), QStringLiteral("click"), QStringLiteral("3")}));
            QString menu;
            ASSERT_TRUE(waitFor([&] {
                for (const QString& w : visibleWindowsOf(client.processId()))
                    if (w != window && w != icon)
                        menu = w;
                return !menu.isEmpty();
            })) << "no tray menu";
            // Quit is the menu's last entry. It is clicked rather than reached by keys: a key sent
            // before the menu has taken the keyboard would go to the window behind it.
            const auto size = windowSize(menu);
            ASSERT_TRUE(size) << "the menu has no geometry";
            ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), menu,
                                 QString::number(size->width() / 2), QString::number(size->height() - 10),
                                 QStringLiteral("click"), QStringLiteral("1")}));
            return;
        }
        case Way::StatusNotifierMenu:
            ASSERT_TRUE(waitFor([&] { return !watcher->registrations.empty(); }))
                << "the item did not register";
            ASSERT_TRUE(watcher->clickMenuEntry(QStringLiteral("Quit")));
            return;
        }
    }

    TempXdgHome home;
    DevServer server{devServerOptions(home.root())};
    std::unique_ptr<ChildProcess> tray;
    std::unique_ptr<FakeStatusNotifierWatcher> watcher;
    std::unique_ptr<SilentNotificationService> notifier;
    QProcess client;
    QString window;
    QByteArray log;
    std::optional<long> shown;
};

TEST_P(QuitTest, EndsTheProcessWithTheDaySaved) {
    const Row row = GetParam();
    startTrayHost(row.way);
    enter(row.state);
    if (HasFatalFailure())
        return;
    const auto asked = std::chrono::steady_clock::now();
    quitBy(row.way);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitFor([&] { return client.state() == QProcess::NotRunning; }, 10000))
        << "still running after the quit\n"
        << clientLog();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
    const std::string said = clientLog();
    EXPECT_EQ(QString::fromStdString(said).count("Terminated"), 1) << said;
    const std::optional<long> saved = daySeconds(dayFile());
    ASSERT_TRUE(saved.has_value()) << "no day file";
    if (shown) {
        // The tick goes on until the quit is handled, and not after.
        const auto took =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - asked);
        EXPECT_GE(*saved, *shown);
        EXPECT_LE(*saved, *shown + took.count() + 2);
    } else {
        EXPECT_EQ(*saved, 0);
    }
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    static const char* const states[] = {"SignedOut", "SignInFailed", "SignInPending", "WorkingUploadStalled",
                                         "NotificationUnanswered"};
    static const char* const ways[] = {"Sigterm", "CtrlQ", "TrayMenu", "StatusNotifierMenu"};
    return std::string(states[static_cast<int>(info.param.state)]) + "_" +
           ways[static_cast<int>(info.param.way)];
}

std::vector<Row> allRows() {
    std::vector<Row> rows;
    for (State state : {State::SignedOut, State::SignInFailed, State::SignInPending,
                        State::WorkingUploadStalled, State::NotificationUnanswered})
        for (Way way : {Way::Sigterm, Way::CtrlQ, Way::TrayMenu, Way::StatusNotifierMenu})
            rows.push_back({state, way});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(States, QuitTest, ::testing::ValuesIn(allRows()), rowName);

} // namespace
