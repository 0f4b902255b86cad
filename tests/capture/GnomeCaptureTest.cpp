// The timed capture under GNOME: a headless gnome-shell, the real desktop
// portal with its GNOME back-end, and the question whether applications may
// take screenshots, put by the client itself through gnome-shell's own dialog,
// read over AT-SPI and answered with real key presses. One gnome-shell per test.
#include "tests/capture/CaptureEnvironment.h"
#include "tests/common/gnome/GnomeSession.h"
#include "tests/engine/CaptureFixture.h"

#include "capture/PortalScreenGrabber.h"
#include "capture/SOGController.h"
#include "capture/ScreenshotPermission.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QImage>

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace {

using namespace std::chrono_literals;

constexpr QRgb kWindow = qRgb(0xd0, 0x20, 0x30);
// The window's frame on the 1280x800 screen, clear of the top bar and of the
// notification banner a root session gets.
const QRect kFrame(240, 260, 400, 300);

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 &&
           std::abs(qBlue(a) - qBlue(b)) <= 8;
}

class GnomeCapture : public CaptureTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(gnome.ok()) << gnome.error();
        std::cerr << "[ gnome    ] gnome-shell started in " << gnome.startupTime().count() << " ms\n";
        RecordProperty("gnome_shell_start_ms", static_cast<int>(gnome.startupTime().count()));
        bus = QDBusConnection::connectToBus(QString::fromStdString(gnome.busAddress()),
                                            QStringLiteral("moxtrel-gnome-capture"));
        ASSERT_TRUE(bus.isConnected());
    }
    ~GnomeCapture() override { QDBusConnection::disconnectFromBus(QStringLiteral("moxtrel-gnome-capture")); }

    // The client's capture as main makes it under GNOME.
    SOGController& controller() {
        PortalScreenGrabber::Desktop desktop;
        desktop.names = QStringLiteral("GNOME");
        auto made = std::make_unique<PortalScreenGrabber>(
            bus, [this](const std::string& text) { notices.push_back(text); }, desktop);
        grabber = made.get();
        capture = std::make_unique<SOGController>(engine(), gnome.xDisplay(), std::move(made));
        return *capture;
    }
    // The launch's question, then the capture that falls due while it is open.
    void launchAndRequestCapture() {
        controller();
        capture->askPermission();
        requestCapture();
    }
    // The grabber's look and question go on through the GUI thread's events.
    bool untilQuestion() {
        return until([&] { return gnome.screenshotQuestionShown(); }, 20s);
    }
    bool questionIsTheClients() {
        const auto labels = gnome.screenshotQuestion();
        const auto holds = [&](const char* text) {
            return labels && std::find(labels->begin(), labels->end(), text) != labels->end();
        };
        return holds(ScreenshotPermission::kQuestionSubtitle) && holds(ScreenshotPermission::kQuestionBody);
    }
    void requestCapture() {
        onService([&] { capture->grabScreenShot(); });
        desktop.drain();
    }
    // Waits with the GUI thread's event loop running, as the client's does.
    bool until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
        return waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return condition();
            },
            timeout);
    }
    bool untilStored() {
        return until([&] { return names("logs").size() == 4; }, 20s);
    }
    bool untilSkipped(const std::string& why, int times) {
        return until(
            [&] {
                return log.count("Screen capture skipped: " + why + "; nothing is stored for it") == times;
            },
            20s);
    }
    QImage storedImage() {
        for (const std::string& name : names("logs"))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0 &&
                name.find("_prev") == std::string::npos && name.find("_tm") == std::string::npos)
                return QImage::fromData(QByteArray::fromStdString(readBytes(inLogs(name))))
                    .convertToFormat(QImage::Format_RGB32);
        return {};
    }
    // The stored image, 1080 pixels wide, shows the window inside its frame and the desktop around it.
    void expectTheWindowIn(const QImage& full) {
        ASSERT_EQ(full.width(), 1080);
        ASSERT_EQ(full.height(), 675); // 800 x 1080 / 1280
        const double s = 1080.0 / 1280.0;
        const auto at = [&](QPoint p) {
            return full.pixel(static_cast<int>(p.x() * s), static_cast<int>(p.y() * s));
        };
        for (const QPoint p :
             {kFrame.center(), kFrame.topLeft() + QPoint(10, 10), kFrame.bottomRight() - QPoint(10, 10)})
            EXPECT_TRUE(near(at(p), kWindow)) << p.x() << "," << p.y() << " " << std::hex << at(p);
        for (const QPoint p : {QPoint(100, 400), QPoint(900, 400), QPoint(440, 700)})
            EXPECT_FALSE(near(at(p), kWindow)) << p.x() << "," << p.y();
    }
    // The portal's files land in the session's HOME; the grabber removes each one it reads.
    std::vector<std::string> screenshotsInHome() const {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(gnome.home(), error))
            if (entry.path().extension() == ".png")
                found.push_back(entry.path().filename().string());
        return found;
    }

    GnomeSession gnome;
    QDBusConnection bus{QString()};
    std::unique_ptr<SOGController> capture;
    PortalScreenGrabber* grabber = nullptr;
    std::vector<std::string> notices;
};

TEST_F(GnomeCapture, WithYesStoredTheTimedCaptureShowsANativeWindowWithoutAQuestion) {
    ASSERT_TRUE(gnome.setScreenshotPermission("yes"));
    ASSERT_EQ(gnome.screenshotPermission(), "yes");
    auto window =
        gnome.showWindow("moxtrel.red", "d02030", kFrame.x(), kFrame.y(), kFrame.width(), kFrame.height());
    ASSERT_TRUE(window) << gnome.error();

    // The launch asks nothing: the answer is stored.
    controller();
    capture->askPermission();
    requestCapture();
    // The request is out; the GUI thread did not wait for the portal's answer.
    EXPECT_TRUE(names("logs").empty());
    ASSERT_TRUE(untilStored()) << ::testing::PrintToString(log.texts());
    expectTheWindowIn(storedImage());
    EXPECT_FALSE(gnome.screenshotQuestionShown());
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(screenshotsInHome().empty());
}

TEST_F(GnomeCapture, WithNothingStoredTheClientAsksInGnomeShellsDialogAndAllowGivesTheHeldShotAndStoresYes) {
    // A fresh HOME: no other session's answer.
    ASSERT_EQ(gnome.screenshotPermission(), std::nullopt);
    auto window =
        gnome.showWindow("moxtrel.red", "d02030", kFrame.x(), kFrame.y(), kFrame.width(), kFrame.height());
    ASSERT_TRUE(window) << gnome.error();

    launchAndRequestCapture();
    ASSERT_TRUE(untilQuestion()) << gnome.error() << ::testing::PrintToString(log.texts());
    // The dialog is gnome-shell's, the question the client's own (the portal's words differ).
    EXPECT_TRUE(questionIsTheClients()) << ::testing::PrintToString(gnome.screenshotQuestion());
    EXPECT_EQ(grabber->access(), ScreenGrabber::Access::Asking);
    // Nothing comes while the question is open.
    EXPECT_TRUE(names("logs").empty());
    EXPECT_EQ(gnome.screenshotPermission(), std::nullopt);

    ASSERT_TRUE(gnome.answerAllow()) << gnome.error();
    ASSERT_TRUE(untilStored()) << ::testing::PrintToString(log.texts());
    expectTheWindowIn(storedImage());
    EXPECT_EQ(gnome.screenshotPermission(), "yes");
    EXPECT_EQ(grabber->access(), ScreenGrabber::Access::Open);
    EXPECT_FALSE(gnome.screenshotQuestionShown());
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(screenshotsInHome().empty());
}

TEST_F(GnomeCapture, DenyStoresNoAndRefusesTheHeldShotAndEveryCaptureAfterWithoutAQuestion) {
    launchAndRequestCapture();
    ASSERT_TRUE(untilQuestion()) << gnome.error() << ::testing::PrintToString(log.texts());
    ASSERT_TRUE(gnome.answerDeny()) << gnome.error();
    const std::string refused = "the desktop refused the screenshot";
    ASSERT_TRUE(untilSkipped(refused, 1)) << ::testing::PrintToString(log.texts());
    EXPECT_EQ(gnome.screenshotPermission(), "no");
    EXPECT_EQ(grabber->access(), ScreenGrabber::Access::Refused);

    // The portal keeps to the stored "no": refused at once (its Response 2), no dialog.
    requestCapture();
    ASSERT_TRUE(untilSkipped(refused, 2)) << ::testing::PrintToString(log.texts());
    EXPECT_FALSE(gnome.screenshotQuestionShown());
    settle();
    EXPECT_TRUE(names("logs").empty());
    EXPECT_TRUE(names("raw").empty());
    EXPECT_EQ(notices, (std::vector<std::string>{PortalScreenGrabber::kNoticePrefix + refused}));
}

TEST_F(GnomeCapture, AnAllowGivenAfterThePortalsOwn25SecondsIsStoredAndTheHeldShotTakenAfterIt) {
    auto window =
        gnome.showWindow("moxtrel.red", "d02030", kFrame.x(), kFrame.y(), kFrame.width(), kFrame.height());
    ASSERT_TRUE(window) << gnome.error();
    launchAndRequestCapture();
    ASSERT_TRUE(untilQuestion()) << gnome.error() << ::testing::PrintToString(log.texts());
    // The worker answers after 30 s: past the portal's 25 s call and the request's 20 s limit. All the
    // while nothing is taken and the question stays up.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(until(
        [&] {
            return !names("logs").empty() || log.mentions("Screen capture skipped") || notices.size() > 0;
        },
        30s));
    ASSERT_GE(std::chrono::steady_clock::now() - asked, 30s);
    ASSERT_TRUE(gnome.screenshotQuestionShown());
    EXPECT_EQ(grabber->access(), ScreenGrabber::Access::Asking);

    ASSERT_TRUE(gnome.answerAllow()) << gnome.error();
    ASSERT_TRUE(untilStored()) << ::testing::PrintToString(log.texts());
    expectTheWindowIn(storedImage());
    EXPECT_EQ(gnome.screenshotPermission(), "yes");
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(screenshotsInHome().empty());
}

// A client that comes up with the desktop, as an autostarted one does: once
// gnome-shell's dialog is on the bus, but while the shell is still starting.
// gnome-shell's lines reach a journal as on a real login.
class GnomeStartingUp : public CaptureTest {
protected:
    ~GnomeStartingUp() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("moxtrel-gnome-starting"));
    }

    GnomeSession gnome{GnomeSession::Options{.waitForStartup = false, .journal = true}};
};

TEST_F(GnomeStartingUp, TheLaunchsQuestionWaitsForTheShellsStartUpAndHasTheKeyboard) {
    ASSERT_TRUE(gnome.ok()) << gnome.error();
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(gnome.busAddress()),
                                                        QStringLiteral("moxtrel-gnome-starting"));
    ASSERT_TRUE(bus.isConnected());
    PortalScreenGrabber::Desktop desktop;
    desktop.names = QStringLiteral("GNOME");
    desktop.journal = QString::fromStdString(gnome.journalFolder());
    PortalScreenGrabber grabber(bus, {}, desktop);
    std::vector<ScreenGrabber::Access> over;

    // The launch comes as soon as gnome-shell's dialog is on the bus, with the client's event loop running.
    bool launched = false, startedFirst = false;
    ASSERT_TRUE(gnome.waitForStartup([&] {
        QCoreApplication::processEvents();
        if (launched ||
            !bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.Shell.Portal")).value())
            return;
        launched = true;
        startedFirst = gnome.startLineLogged();
        grabber.askPermission([&](ScreenGrabber::Access access) { over.push_back(access); });
    })) << gnome.error();
    ASSERT_TRUE(launched);
    // The launch came while the shell was still starting: what the test is about.
    ASSERT_FALSE(startedFirst) << "the shell's start-up had ended before the launch";
    const bool waited =
        log.mentions("gnome-shell is still starting; the question waits for its start-up to end");
    std::cerr << "[ gnome    ] the question " << (waited ? "waited for the shell's start-up" : "did not wait")
              << "; gnome-shell started in " << gnome.startupTime().count() << " ms\n";
    RecordProperty("question_waited_for_startup", waited ? 1 : 0);
    EXPECT_TRUE(waited) << "the question was put without waiting for the shell's start-up";

    // The dialog has the keyboard (the focus on Deny): Tab and Return allow.
    ASSERT_TRUE(waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return gnome.screenshotQuestionShown();
        },
        30s))
        << gnome.error() << ::testing::PrintToString(log.texts());
    ASSERT_TRUE(gnome.answerAllow()) << gnome.error();
    ASSERT_TRUE(waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return !over.empty();
        },
        20s));
    EXPECT_EQ(over, std::vector<ScreenGrabber::Access>{ScreenGrabber::Access::Open});
    EXPECT_EQ(gnome.screenshotPermission(), "yes");
    // The journal's entry ended the wait, not the patience.
    EXPECT_TRUE(log.mentions("Screenshots: gnome-shell's start-up has ended; the question is put now"));
    EXPECT_FALSE(log.mentions("its journal does not say its start-up has ended"));
}

} // namespace
