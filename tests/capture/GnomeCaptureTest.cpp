// The timed capture under GNOME: a headless gnome-shell, the real desktop
// portal with its GNOME back-end, and gnome-shell's own question whether
// applications may take screenshots, read over AT-SPI and answered with real
// key presses. One gnome-shell per test.
#include "tests/capture/CaptureEnvironment.h"
#include "tests/common/gnome/GnomeSession.h"
#include "tests/engine/CaptureFixture.h"

#include "capture/PortalScreenGrabber.h"
#include "capture/SOGController.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QImage>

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

    SOGController& controller(std::chrono::milliseconds limit = PortalScreenGrabber::kLimit) {
        auto grabber = std::make_unique<PortalScreenGrabber>(
            bus, [this](const std::string& text) { notices.push_back(text); }, limit);
        capture = std::make_unique<SOGController>(engine(), gnome.xDisplay(), std::move(grabber));
        return *capture;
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
    std::vector<std::string> notices;
};

TEST_F(GnomeCapture, WithYesStoredTheTimedCaptureShowsANativeWindowWithoutAQuestion) {
    ASSERT_TRUE(gnome.setScreenshotPermission("yes"));
    ASSERT_EQ(gnome.screenshotPermission(), "yes");
    auto window =
        gnome.showWindow("moxtrel.red", "d02030", kFrame.x(), kFrame.y(), kFrame.width(), kFrame.height());
    ASSERT_TRUE(window) << gnome.error();

    controller();
    requestCapture();
    // The request is out; the GUI thread did not wait for the portal's answer.
    EXPECT_TRUE(names("logs").empty());
    ASSERT_TRUE(untilStored()) << ::testing::PrintToString(log.texts());
    expectTheWindowIn(storedImage());
    EXPECT_FALSE(gnome.screenshotQuestionShown());
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(screenshotsInHome().empty());
}

TEST_F(GnomeCapture, WithNothingStoredTheDesktopAsksAndAllowGivesTheShotAndStoresYes) {
    // A fresh HOME: no other session's answer.
    ASSERT_EQ(gnome.screenshotPermission(), std::nullopt);
    auto window =
        gnome.showWindow("moxtrel.red", "d02030", kFrame.x(), kFrame.y(), kFrame.width(), kFrame.height());
    ASSERT_TRUE(window) << gnome.error();

    controller();
    requestCapture();
    ASSERT_TRUE(gnome.waitForScreenshotQuestion(20s)) << gnome.error();
    // Nothing comes while the question is open.
    EXPECT_TRUE(names("logs").empty());
    EXPECT_EQ(gnome.screenshotPermission(), std::nullopt);

    ASSERT_TRUE(gnome.answerAllow()) << gnome.error();
    ASSERT_TRUE(untilStored()) << ::testing::PrintToString(log.texts());
    expectTheWindowIn(storedImage());
    EXPECT_EQ(gnome.screenshotPermission(), "yes");
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(screenshotsInHome().empty());
}

TEST_F(GnomeCapture, DenyStoresNoAndTheNextRequestIsRefusedAtOnceWithoutAQuestion) {
    controller();
    requestCapture();
    ASSERT_TRUE(gnome.waitForScreenshotQuestion(20s)) << gnome.error();
    ASSERT_TRUE(gnome.answerDeny()) << gnome.error();
    // The portal answers a Deny with Response 2, not 1 (which it keeps for a cancelled request).
    const std::string refused = "the desktop portal could not take the screenshot";
    ASSERT_TRUE(untilSkipped(refused, 1)) << ::testing::PrintToString(log.texts());
    EXPECT_EQ(gnome.screenshotPermission(), "no");

    requestCapture();
    ASSERT_TRUE(untilSkipped(refused, 2)) << ::testing::PrintToString(log.texts());
    EXPECT_FALSE(gnome.screenshotQuestionShown());
    settle();
    EXPECT_TRUE(names("logs").empty());
    EXPECT_TRUE(names("raw").empty());
    EXPECT_EQ(notices, (std::vector<std::string>{PortalScreenGrabber::kNoticePrefix + refused}));
}

TEST_F(GnomeCapture, AQuestionOutlivesTheGrabbersCloseItsLateAllowIsStoredAndTheLateFileRemoved) {
    controller(3s);
    requestCapture();
    ASSERT_TRUE(gnome.waitForScreenshotQuestion(20s)) << gnome.error();
    ASSERT_TRUE(untilSkipped("the desktop portal gave no screenshot within 3 s", 1))
        << ::testing::PrintToString(log.texts());
    // Request.Close leaves the dialog up, and its answer still counts.
    EXPECT_TRUE(gnome.screenshotQuestionShown());
    ASSERT_TRUE(gnome.answerAllow()) << gnome.error();
    EXPECT_EQ(gnome.screenshotPermission(), "yes");
    // The portal takes the shot for the closed request and answers it: the
    // grabber removes that file (the GUI thread's events hold its answer back until then).
    ASSERT_TRUE(waitUntil([&] { return !screenshotsInHome().empty(); }, 10s));
    ASSERT_TRUE(until([&] { return screenshotsInHome().empty(); }, 10s))
        << ::testing::PrintToString(screenshotsInHome());
    EXPECT_TRUE(names("logs").empty());

    // The next capture is answered at once, without a question.
    requestCapture();
    ASSERT_TRUE(untilStored()) << ::testing::PrintToString(log.texts());
    EXPECT_FALSE(gnome.screenshotQuestionShown());
    EXPECT_TRUE(screenshotsInHome().empty());
}

} // namespace
