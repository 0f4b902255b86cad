#include "tests/common/LogCapture.h"
#include "tests/common/x11/ChildProcess.h"
#include "tests/common/x11/DBusSession.h"
#include "tests/desktop/DesktopEnvironment.h"
#include "ui/desktop/DesktopNotifier.h"

#include <QDBusConnection>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

QDBusConnection connectTo(const std::string& address, const char* name) {
    QDBusConnection::disconnectFromBus(name);
    return QDBusConnection::connectToBus(QString::fromStdString(address), name);
}

std::vector<QJsonObject> recorded(const QString& path) {
    std::vector<QJsonObject> lines;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

int notShownLines(const LogCapture& log) {
    int lines = 0;
    for (const auto& text : log.texts())
        lines += text.rfind("Notification not shown", 0) == 0;
    return lines;
}

class NotifierTest : public ::testing::Test {
protected:
    void startRecorder() {
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        recorder = std::make_unique<ChildProcess>(
            std::vector<std::string>{MOXTREL_NOTIFICATION_RECORDER, output.toStdString()});
        // The recorder creates its file once it owns the name.
        ASSERT_TRUE(DesktopEnvironment::waitFor([&] { return QFile::exists(output); }));
    }

    QTemporaryDir folder;
    QString output = folder.filePath("notifications.jsonl");
    DBusSession bus;
    std::unique_ptr<ChildProcess> recorder;
};

TEST_F(NotifierTest, DeliversFromTheGuiThreadAndFromAnotherThreadWithoutWaiting) {
    startRecorder();
    LogCapture log;
    DesktopNotifier notifier(connectTo(bus.address(), "recorded"));
    notifier.notify("Successfully logged in!");
    // The GUI thread is not running its loop here: a notify that waited for it would never return.
    std::thread service([&] { notifier.notify("Detected no activity. Moxtrel session suspended."); });
    service.join();
    ASSERT_TRUE(DesktopEnvironment::waitFor([&] { return recorded(output).size() >= 2; }));
    const auto lines = recorded(output);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["body"].toString(), "Successfully logged in!");
    EXPECT_EQ(lines[1]["body"].toString(), "Detected no activity. Moxtrel session suspended.");
    for (const QJsonObject& line : lines) {
        EXPECT_EQ(line["app_name"].toString(), "Moxtrel");
        EXPECT_EQ(line["summary"].toString(), "Moxtrel");
        EXPECT_EQ(line["replaces_id"].toInt(-1), 0);
        EXPECT_EQ(line["app_icon"].toString(), MOXTREL_APP_ID);
        EXPECT_TRUE(line["actions"].toArray().isEmpty());
        EXPECT_EQ(line["expire_timeout"].toInt(0), -1);
        EXPECT_EQ(line["hints"].toObject(),
                  (QJsonObject{{"sound-name", "message-new-instant"}, {"desktop-entry", MOXTREL_APP_ID}}));
    }
    EXPECT_EQ(notShownLines(log), 0);
}

TEST_F(NotifierTest, TextIsSentAsIsEvenWithMarkup) {
    startRecorder();
    DesktopNotifier notifier(connectTo(bus.address(), "markup"));
    const std::string body = "Café <b>&amp;</b> \"quoted\"";
    notifier.notify(body);
    ASSERT_TRUE(DesktopEnvironment::waitFor([&] { return !recorded(output).empty(); }));
    EXPECT_EQ(recorded(output).at(0)["body"].toString().toStdString(), body);
}

// Table: a bus without the service, and no bus at all. Each notification: one log line, no hang.
TEST_F(NotifierTest, WithoutServiceOrBusEachNotificationLogsOneLine) {
    ASSERT_FALSE(bus.address().empty());
    struct Case {
        const char* name;
        std::string address;
    } cases[] = {{"no service", bus.address()},
                 {"no bus", "unix:path=" + folder.filePath("none").toStdString()}};
    for (const auto& c : cases) {
        LogCapture log;
        DesktopNotifier notifier(connectTo(c.address, c.name));
        notifier.notify("Detected activity. Moxtrel session restarted.");
        notifier.notify("Successfully logged in!");
        EXPECT_TRUE(DesktopEnvironment::waitFor([&] { return notShownLines(log) >= 2; })) << c.name;
        EXPECT_EQ(notShownLines(log), 2) << c.name;
        EXPECT_EQ(log.texts().size(), 2u) << c.name;
    }
}

} // namespace
