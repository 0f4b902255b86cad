// The real moxtrel binary through a whole work session: signed in through the
// form by real key presses, working until its first capture is uploaded to the
// stand-in service, then stopped and ended by SIGTERM.
#include "tests/ui/UiEnvironment.h"
#include "tests/ui/UiFixture.h"

#include "engine/CMXApp.h"
#include "platform/Md5.h"
#include "support/CCrypto.h"

#include <gmock/gmock.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace {

std::string utf16leWithBom(const std::string& ascii) {
    std::string bytes("\xFF\xFE", 2);
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// The S3 key the stand-in records for a file name: its first two "_" are folders.
std::string keyOf(std::string name) {
    for (int i = 0; i < 2; ++i)
        name[name.find('_')] = '/';
    return "/" + name;
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == by)
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    return parts;
}

class EndToEndTest : public ::testing::Test {
protected:
    EndToEndTest() {
        EXPECT_NE(server.start(), 0) << server.error();
        environment = clientEnvironment(home, server);
    }
    ~EndToEndTest() override {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(5000);
        }
    }

    std::string folder() const { return home.dataHome() + "/moxtrel"; }
    std::string dayFile() const { return folder() + "/sys/" + CMXApp::dayKey() + ".conf"; }
    std::string notifications() const {
        std::error_code error;
        return fs::exists(recorded, error) ? readBytes(recorded) : std::string();
    }
    bool answered(const std::string& path) const {
        for (const auto& request : server.requests())
            if (request.target.rfind(path, 0) == 0 && request.status == 200)
                return true;
        return false;
    }
    bool logsEmpty() const {
        std::error_code error;
        return fs::is_directory(folder() + "/logs", error) && fs::is_empty(folder() + "/logs", error);
    }
    QString title() const { return xdotool({QStringLiteral("getwindowname"), window}).value_or(QString()); }
    void key(const char* name) { ASSERT_TRUE(xdotool({QStringLiteral("key"), QString::fromLatin1(name)})); }
    void type(const char* text) {
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"),
                             QString::fromLatin1(text)}));
    }
    std::string clientLog() { return (log += client.readAllStandardError()).toStdString(); }

    TempXdgHome home;
    DevServer server{devServerOptions(home.root())};
    QProcessEnvironment environment;
    std::string recorded = home.root() + "/notifications.jsonl";
    QProcess client;
    QString window;
    QByteArray log;
};

TEST_F(EndToEndTest, ASignedInSessionUploadsItsCaptureAndSavesTheSecondsShown) {
    ChildProcess recorder({MOXTREL_NOTIFICATION_RECORDER, recorded});
    ASSERT_TRUE(waitFor([&] { return fs::exists(recorded); })) << "the notification recorder did not start";
    // The next capture falls due after three worked seconds.
    fs::create_directories(folder() + "/sys");
    writeBytes(dayFile(), utf16leWithBom("0:3:600"));

    client.setProcessEnvironment(environment);
    client.start(QStringLiteral(MOXTREL_BINARY), {});
    ASSERT_TRUE(client.waitForStarted(5000));
    const QString pid = QString::number(client.processId());
    ASSERT_TRUE(waitFor([&] {
        const auto found =
            xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid,
                     QStringLiteral("--name"), QStringLiteral("^Moxtrel")});
        if (found && !found->isEmpty())
            window = found->split('\n').first();
        return !window.isEmpty();
    })) << clientLog();
    ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}));

    // The e-mail field has the focus at launch.
    type(kDevDemoEmail);
    key("Tab");
    type(kDevDemoPassword);
    key("Return");
    ASSERT_TRUE(waitFor([&] {
        return notifications().find("\"body\":\"Successfully logged in!\"") != std::string::npos &&
               answered("/api2/userjobs");
    })) << clientLog();
    EXPECT_NE(notifications().find("\"summary\":\"Moxtrel\""), std::string::npos) << notifications();

    // The work button has the focus in the signed-in view.
    key("space");
    ASSERT_TRUE(waitFor([&] { return badgeSeconds(title()).has_value(); })) << title().toStdString();

    // The capture at three seconds: its log and three images, all of one name.
    ASSERT_TRUE(
        waitFor([&] { return server.uploads().size() == 1 && server.s3Objects().size() == 3; }, 30000))
        << clientLog();
    ASSERT_TRUE(waitFor([&] { return logsEmpty(); })) << clientLog();

    const DevStoredFile activity = server.uploads()[0];
    const std::string name = fs::path(activity.formFilename).filename().string();
    const std::vector<std::string> parts = split(name, '_');
    ASSERT_EQ(parts.size(), 7u) << name;
    EXPECT_EQ(parts[6], std::string(CMXApp::kClientVersion) + ".txt");
    const std::string capture = parts[0] + "_" + parts[1] + "_" + parts[2] + "_" + parts[3];
    const std::string content = readBytes(activity.path);
    EXPECT_EQ(content.rfind("status: ", 0), 0u) << content;
    EXPECT_EQ(parts[4], platform::md5Hex(content + g_signSalt)) << "the log's signature";

    const std::string image = capture + "_" + parts[5];
    std::vector<std::string> keys;
    for (const auto& object : server.s3Objects())
        keys.push_back(object.key);
    EXPECT_THAT(keys, ::testing::UnorderedElementsAre(keyOf(image + ".jpg"), keyOf(image + "_prev.jpg"),
                                                      keyOf(image + "_tm.jpg")));
    for (const auto& object : server.s3Objects()) {
        if (object.key == keyOf(image + ".jpg")) {
            EXPECT_EQ(platform::md5Hex(readBytes(object.path)), parts[5]) << "the full image's digest";
        }
    }

    // Stopped: the stop saves the day, and the title keeps the last count shown.
    key("space");
    std::optional<long> shown;
    ASSERT_TRUE(waitFor([&] {
        shown = badgeSeconds(title());
        return shown && *shown >= 3 && daySeconds(dayFile()) == shown;
    })) << title().toStdString();

    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    ASSERT_TRUE(client.waitForFinished(10000));
    EXPECT_EQ(client.exitCode(), 0) << clientLog();
    EXPECT_EQ(daySeconds(dayFile()), shown);
}

} // namespace
