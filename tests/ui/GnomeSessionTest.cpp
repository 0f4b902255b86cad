// The real binary under a headless GNOME: a worker's first run, on which the
// client puts the desktop's screenshot question at launch through gnome-shell's
// own dialog. The client's window is read and its work button pressed over
// the session's accessibility bus, as a screen reader does; the dialog is
// answered with real key presses.
#include "tests/ui/UiFixture.h"

#include "capture/ScreenshotPermission.h"
#include "tests/common/gnome/GnomeSession.h"
#include "ui/ScreenshotAccessLine.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <csignal>

using namespace std::chrono_literals;

namespace {

constexpr QRgb kWindow = qRgb(0xd0, 0x20, 0x30);
// The native window's frame on the 1280x800 screen, clear of the top bar, the banners and the
// client's own window (top left).
const QRect kFrame(760, 400, 400, 300);
constexpr const char* kRefused = "Screen capture skipped: the desktop refused the screenshot";
constexpr const char* kReplaced = "Screen capture skipped: a newer capture took its place";
constexpr const char* kDropped =
    "Screen capture dropped: work stopped before its screen could be taken (Stop "
    "Work); nothing is stored for it";

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 &&
           std::abs(qBlue(a) - qBlue(b)) <= 8;
}

// Each look asks another process: not more often than this.
constexpr auto kBetweenLooks = 50ms;

class GnomeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gnome.ok()) << gnome.error();
        ASSERT_NE(server.start(), 0) << server.error();
        window = gnome.showWindow("moxtrel.red", "d02030", kFrame.x(), kFrame.y(), kFrame.width(),
                                  kFrame.height());
        ASSERT_TRUE(window) << gnome.error();
        ASSERT_EQ(gnome.screenshotPermission(), std::nullopt) << "a first run: nothing stored";

        seedRememberedSignInDueSoon(home);
        QProcessEnvironment env = waylandClientEnvironment(home, server, gnome.waylandDisplay(),
                                                           gnome.xDisplay(), "GNOME", gnome.busAddress());
        const auto set = [&](const char* name, const std::string& value) {
            env.insert(QString::fromLatin1(name), QString::fromStdString(value));
        };
        set("XAUTHORITY", gnome.xAuthority());
        set("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        // The session's accessibility bus, found through its session bus.
        env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        client.setProcessEnvironment(env);
        client.start(QStringLiteral(MOXTREL_BINARY), {});
        ASSERT_TRUE(client.waitForStarted(5000));
        pid = static_cast<pid_t>(client.processId());
    }
    void TearDown() override {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(5000);
        }
    }

    std::string clientLog() {
        log += client.readAllStandardError();
        return log.toStdString();
    }
    int logCount(const std::string& line) {
        const std::string text = clientLog();
        int count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    }
    bool answered(const std::string& path) const {
        for (const auto& request : server.requests())
            if (request.target.rfind(path, 0) == 0 && request.status == 200)
                return true;
        return false;
    }
    bool windowReads(const std::string& text) {
        const std::vector<std::string> labels = gnome.labelsOf(pid);
        return std::find(labels.begin(), labels.end(), text) != labels.end();
    }
    bool until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) {
        return waitFor(condition, timeout, kBetweenLooks);
    }
    // Launch: the client's own question in gnome-shell's dialog; signed in; the window says that the
    // desktop asks; Start Work pressed through the window; the first capture falls due behind the question.
    void untilTheCaptureWaitsForTheQuestion() {
        ASSERT_TRUE(until([&] { return gnome.screenshotQuestionShown(); })) << clientLog();
        asked = std::chrono::steady_clock::now();
        const auto labels = gnome.screenshotQuestion();
        ASSERT_TRUE(labels && std::find(labels->begin(), labels->end(),
                                        ScreenshotPermission::kQuestionSubtitle) != labels->end())
            << ::testing::PrintToString(labels);
        ASSERT_TRUE(until([&] { return answered("/api2/userjobs"); })) << clientLog();
        ASSERT_TRUE(until([&] { return windowReads(ScreenshotAccessLine::kAsking); }))
            << ::testing::PrintToString(gnome.labelsOf(pid)) << clientLog();
        ASSERT_TRUE(until([&] { return gnome.pressButton(pid, "Start Work"); })) << clientLog();
        ASSERT_TRUE(until([&] { return windowReads("Working"); }))
            << ::testing::PrintToString(gnome.labelsOf(pid));
        ASSERT_TRUE(until([&] { return clientLog().find("Ready for Capture") != std::string::npos; }))
            << clientLog();
    }
    void quit() {
        ::kill(pid, SIGTERM);
        ASSERT_TRUE(client.waitForFinished(10000));
        EXPECT_EQ(client.exitCode(), 0) << clientLog();
    }

    GnomeSession gnome;
    TempXdgHome home;
    DevServer server{devServerOptions(home.root())};
    std::unique_ptr<ChildProcess> window;
    QProcess client;
    pid_t pid = 0;
    QByteArray log;
    std::chrono::steady_clock::time_point asked;
};

TEST_F(GnomeEndToEnd, TheFirstRunsQuestionAnsweredAllowLateKeepsTheFirstCaptureAndTheAnswer) {
    ASSERT_NO_FATAL_FAILURE(untilTheCaptureWaitsForTheQuestion());
    // The worker answers 25 s after the question appeared: past the request's 20 s limit, as long as
    // the portal's own question would have lasted. Nothing is taken meanwhile.
    EXPECT_FALSE(waitFor(
        [&] { return !server.s3Objects().empty() || !server.uploads().empty(); },
        std::chrono::duration_cast<std::chrono::milliseconds>(asked + 25s - std::chrono::steady_clock::now()),
        kBetweenLooks));
    ASSERT_TRUE(gnome.screenshotQuestionShown());
    ASSERT_TRUE(gnome.answerAllow()) << gnome.error();

    ASSERT_TRUE(until([&] { return server.uploads().size() == 1 && server.s3Objects().size() == 3; }))
        << clientLog();
    EXPECT_EQ(gnome.screenshotPermission(), "yes");
    QImage full;
    for (const auto& object : server.s3Objects())
        if (object.key.find("_prev") == std::string::npos && object.key.find("_tm") == std::string::npos)
            full = QImage::fromData(QByteArray::fromStdString(readBytes(object.path)));
    ASSERT_EQ(full.width(), 1080);
    const double s = 1080.0 / 1280.0;
    const auto at = [&](QPoint p) {
        return full.pixel(static_cast<int>(p.x() * s), static_cast<int>(p.y() * s));
    };
    EXPECT_TRUE(near(at(kFrame.center()), kWindow)) << std::hex << at(kFrame.center());
    EXPECT_FALSE(near(at(QPoint(700, 600)), kWindow));

    // The window said that the desktop asked, and says so no more.
    EXPECT_TRUE(until([&] { return !windowReads(ScreenshotAccessLine::kAsking); }))
        << ::testing::PrintToString(gnome.labelsOf(pid));
    EXPECT_NE(clientLog().find("Screenshots: the desktop is asking whether Moxtrel may take them"),
              std::string::npos);
    EXPECT_EQ(logCount(kRefused), 0);
    EXPECT_FALSE(gnome.screenshotQuestionShown());
    quit();
}

TEST_F(GnomeEndToEnd, ADenyUploadsNothingAndTheWindowSaysScreenshotsAreRefused) {
    ASSERT_NO_FATAL_FAILURE(untilTheCaptureWaitsForTheQuestion());
    ASSERT_TRUE(gnome.answerDeny()) << gnome.error();
    // The capture window's first shot and the timed capture: each refused, or the first taken over
    // by the second while it waited.
    ASSERT_TRUE(until([&] { return logCount(kRefused) + logCount(kReplaced) == 2; })) << clientLog();
    EXPECT_GE(logCount(kRefused), 1);
    EXPECT_EQ(gnome.screenshotPermission(), "no");
    EXPECT_TRUE(until([&] { return windowReads(ScreenshotAccessLine::kRefused); }))
        << ::testing::PrintToString(gnome.labelsOf(pid));
    EXPECT_FALSE(gnome.screenshotQuestionShown());
    quit();
    EXPECT_TRUE(server.s3Objects().empty());
    EXPECT_TRUE(server.uploads().empty());
}

TEST_F(GnomeEndToEnd, ACaptureWaitingForTheQuestionWhenWorkStopsIsDroppedAndNotTakenAfterTheAllow) {
    ASSERT_NO_FATAL_FAILURE(untilTheCaptureWaitsForTheQuestion());
    ASSERT_TRUE(until([&] { return gnome.pressButton(pid, "Stop Work"); })) << clientLog();
    ASSERT_TRUE(until([&] { return windowReads("Not Working"); }))
        << ::testing::PrintToString(gnome.labelsOf(pid));
    ASSERT_TRUE(until([&] { return logCount(kDropped) == 1; })) << clientLog();

    ASSERT_TRUE(gnome.screenshotQuestionShown());
    ASSERT_TRUE(gnome.answerAllow()) << gnome.error();
    // The answer counts: it is stored, and the window's line goes.
    ASSERT_TRUE(until([&] { return gnome.screenshotPermission() == std::optional<std::string>("yes"); }));
    EXPECT_TRUE(until([&] { return !windowReads(ScreenshotAccessLine::kAsking); }))
        << ::testing::PrintToString(gnome.labelsOf(pid));
    // Nothing is taken for the dropped capture: were it taken, it would be up within a few seconds.
    EXPECT_FALSE(
        waitFor([&] { return !server.s3Objects().empty() || !server.uploads().empty(); }, 8s, kBetweenLooks));
    quit();
    EXPECT_TRUE(server.s3Objects().empty());
    EXPECT_TRUE(server.uploads().empty());
    EXPECT_EQ(logCount(kDropped), 1);
    EXPECT_EQ(logCount(kRefused), 0);
}

} // namespace
