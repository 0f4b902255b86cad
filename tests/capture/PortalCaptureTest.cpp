// The timed capture in a Wayland session, through the real desktop portal of a
// headless sway (xdg-desktop-portal with its wlr back-end), and without one.
#include "tests/capture/CaptureEnvironment.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/LogCapture.h"
#include "tests/common/wayland/SwaySession.h"
#include "tests/engine/CaptureFixture.h"

#include "capture/PortalScreenGrabber.h"
#include "capture/SOGController.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QImage>

#include <mutex>

namespace {

using namespace std::chrono_literals;

constexpr QRgb kBackground = qRgb(0x20, 0x40, 0x60);
constexpr QRgb kWindow = qRgb(0xd0, 0x20, 0x30);

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 &&
           std::abs(qBlue(a) - qBlue(b)) <= 8;
}

class PortalCapture : public CaptureTest {
protected:
    ~PortalCapture() override { QDBusConnection::disconnectFromBus(QStringLiteral("moxtrel-portal-test")); }

    std::unique_ptr<PortalScreenGrabber>
    grabber(const std::string& busAddress, std::chrono::milliseconds limit = PortalScreenGrabber::kLimit) {
        const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress),
                                                                  QStringLiteral("moxtrel-portal-test"));
        return std::make_unique<PortalScreenGrabber>(
            bus,
            [this](const std::string& text) {
                std::lock_guard lock(mutex);
                notices.push_back(text);
            },
            PortalScreenGrabber::Desktop{.names = QStringLiteral("sway"), .limit = limit});
    }
    // As the engine asks for it; the answer comes through the GUI thread's event loop.
    void requestCapture(SOGController& controller) {
        onService([&] { controller.grabScreenShot(); });
        desktop.drain();
    }
    bool untilStored() {
        return waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return names("logs").size() == 4;
            },
            20s);
    }
    std::string fullImageName() {
        for (const std::string& name : names("logs"))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0 &&
                name.find("_prev") == std::string::npos && name.find("_tm") == std::string::npos)
                return name;
        return {};
    }
    std::vector<std::string> noticesSeen() {
        std::lock_guard lock(mutex);
        return notices;
    }

    LogCapture log;
    std::mutex mutex;
    std::vector<std::string> notices;
};

TEST_F(PortalCapture, TheTimedCaptureShowsANativeWaylandWindowAtItsPlace) {
    // A floating native window of a known colour at a known place on a 1280x720 screen.
    SwaySession sway({.width = 1280,
                      .height = 720,
                      .config = {"for_window [app_id=\"moxtrel.red\"] floating enable, "
                                 "resize set 400 300, move position 200 100"}});
    ASSERT_TRUE(sway.ok()) << sway.error();
    ASSERT_TRUE(sway.startPortal()) << sway.error();
    auto window = sway.spawn({"foot", "--app-id=moxtrel.red", "-o", "colors.background=d02030", "-o",
                              "cursor.color=d02030 d02030", "sleep", "600"});
    ASSERT_TRUE(waitUntil([&] { return sway.hasWindow("moxtrel.red"); }, 10s)) << "foot did not map";

    SOGController controller(engine(), sway.xDisplay(), grabber(sway.busAddress()));
    requestCapture(controller);
    // The request is out; the GUI thread did not wait for the portal's answer.
    EXPECT_TRUE(names("logs").empty());
    ASSERT_TRUE(untilStored()) << ::testing::PrintToString(log.texts());

    const QImage full = QImage::fromData(QByteArray::fromStdString(readBytes(inLogs(fullImageName()))))
                            .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(full.width(), 1080);
    ASSERT_EQ(full.height(), 608); // 720 x 1080 / 1280 = 607.5
    const double s = 1080.0 / 1280.0;
    const auto at = [&](int x, int y) {
        return full.pixel(static_cast<int>(x * s), static_cast<int>(y * s));
    };
    // Inside the window (clear of its corners), and around it.
    for (const QPoint p : {QPoint(300, 200), QPoint(560, 380), QPoint(230, 380)})
        EXPECT_TRUE(near(at(p.x(), p.y()), kWindow))
            << p.x() << "," << p.y() << " " << std::hex << at(p.x(), p.y());
    for (const QPoint p : {QPoint(100, 50), QPoint(700, 200), QPoint(300, 500), QPoint(1200, 700)})
        EXPECT_TRUE(near(at(p.x(), p.y()), kBackground))
            << p.x() << "," << p.y() << " " << std::hex << at(p.x(), p.y());
    EXPECT_TRUE(noticesSeen().empty());
    // The portal's file was read and removed.
    EXPECT_NE(access("/tmp/out.png", F_OK), 0);
}

TEST_F(PortalCapture, WithAStoreThatHoldsNothingTheWlrPortalAnswersWithoutAskingUnderTheLimit) {
    // A sway desktop's bus usually has the permission store running, with nothing in it for screenshots.
    SwaySession sway;
    ASSERT_TRUE(sway.ok()) << sway.error();
    ASSERT_TRUE(sway.startPortal()) << sway.error();
    ChildProcess store({"env", "DBUS_SESSION_BUS_ADDRESS=" + sway.busAddress(), "XDG_DATA_HOME=" + folder(),
                        "/usr/libexec/xdg-permission-store", "--replace"});
    auto portalGrabber = grabber(sway.busAddress());
    const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(sway.busAddress()),
                                                              QStringLiteral("moxtrel-portal-test"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return bus.interface()
                ->isServiceRegistered(QStringLiteral("org.freedesktop.impl.portal.PermissionStore"))
                .value();
        },
        10s))
        << "xdg-permission-store did not come onto the bus";
    for (int i = 0; i < 2; ++i) {
        bool delivered = false;
        ScreenGrab got;
        portalGrabber->start([&](ScreenGrab grab) {
            delivered = true;
            got = std::move(grab);
        });
        ASSERT_TRUE(waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return delivered;
            },
            20s));
        EXPECT_TRUE(got.ok()) << got.failure;
    }
    // Only GNOME's portal asks: nothing was asked or waited for without the limit, and nothing stored.
    EXPECT_FALSE(log.mentions("the desktop is asking"));
    EXPECT_EQ(portalGrabber->access(), ScreenGrabber::Access::Open);
    EXPECT_FALSE(log.mentions("Screen capture skipped"));
}

TEST_F(PortalCapture, WithoutAPortalNothingIsStoredEachSkipIsLoggedAndTheWorkerToldOnce) {
    // A session bus on which no portal runs and none can be started.
    DBusSession bare(DBusSession::Config::Bare);
    ASSERT_FALSE(bare.address().empty());
    SOGController controller(engine(), CaptureEnvironment::landscapeScreen(), grabber(bare.address()));
    for (int i = 0; i < 2; ++i) {
        requestCapture(controller);
        ASSERT_TRUE(waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return log.count(
                           "Screen capture skipped: no desktop portal offers screenshots; nothing is stored "
                           "for it") == i + 1;
            },
            10s));
    }
    settle();
    EXPECT_TRUE(names("logs").empty());
    EXPECT_TRUE(names("raw").empty());
    EXPECT_EQ(noticesSeen(),
              (std::vector<std::string>{
                  "Screenshots cannot be taken on this desktop: no desktop portal offers screenshots"}));
}

} // namespace
