// The timed capture in a KDE Plasma session: a headless KWin 5.27 with
// xdg-desktop-portal-kde on the bus KWin is on, as the client meets them.
#include "tests/common/LogCapture.h"
#include "tests/common/kde/KWinSession.h"
#include "tests/engine/CaptureFixture.h"

#include "capture/PortalScreenGrabber.h"
#include "capture/SOGController.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QImage>

#include <filesystem>
#include <mutex>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

// KWin without Plasma's shell draws no wallpaper.
constexpr QRgb kDesktop = qRgb(0, 0, 0);
constexpr QRgb kWindow = qRgb(0xd0, 0x20, 0x30);

class KdePortalCapture : public CaptureTest {
protected:
    ~KdePortalCapture() override { QDBusConnection::disconnectFromBus(QStringLiteral("moxtrel-kde-test")); }

    // The client's grab on the session's bus, asked as the engine asks for it.
    void capture(const KWinSession& kde) {
        const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(kde.busAddress()),
                                                                  QStringLiteral("moxtrel-kde-test"));
        controller = std::make_unique<SOGController>(
            engine(), kde.xDisplay(),
            std::make_unique<PortalScreenGrabber>(
                bus,
                [this](const std::string& text) {
                    std::lock_guard lock(mutex);
                    notices.push_back(text);
                },
                PortalScreenGrabber::Desktop{.names = QStringLiteral("KDE"),
                                             .pictures = QString::fromStdString(kde.picturesFolder())}));
        onService([&] { controller->grabScreenShot(); });
        desktop.drain();
    }
    bool until(const std::function<bool()>& condition) {
        return waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return condition();
            },
            20s);
    }
    QImage storedScreen() {
        for (const std::string& name : names("logs"))
            if (name.ends_with(".jpg") && name.find("_prev") == std::string::npos &&
                name.find("_tm") == std::string::npos)
                return QImage::fromData(QByteArray::fromStdString(readBytes(inLogs(name))))
                    .convertToFormat(QImage::Format_RGB32);
        return {};
    }
    std::vector<std::string> noticesSeen() {
        std::lock_guard lock(mutex);
        return notices;
    }
    bool isEmptyFolder(const std::string& path) {
        std::error_code error;
        return std::filesystem::is_empty(path, error) && !error;
    }

    LogCapture log;
    std::unique_ptr<SOGController> controller;
    std::mutex mutex;
    std::vector<std::string> notices;
};

TEST_F(KdePortalCapture, TheTimedCaptureShowsANativeWaylandWindowAtItsPlace) {
    KWinSession kde({.width = 1280, .height = 720, .placements = {{"moxtrel.red", 200, 100}}});
    ASSERT_TRUE(kde.ok()) << kde.error();
    ASSERT_TRUE(kde.startPortal()) << kde.error();
    RecordProperty("kwin_start_up_ms", static_cast<int>(kde.startUpTime().count()));
    auto window = kde.spawn({MOXTREL_SOLID_WINDOW, "moxtrel.red", "d02030", "400", "300"},
                            ChildProcess::Output::StandardOutLines);
    ASSERT_EQ(window->nextLine(10s), std::optional<std::string>("shown"));

    capture(kde);
    // The request is out; the GUI thread did not wait for the portal's answer.
    EXPECT_TRUE(names("logs").empty());
    ASSERT_TRUE(until([&] { return names("logs").size() == 4; })) << ::testing::PrintToString(log.texts());

    const QImage full = storedScreen();
    ASSERT_EQ(full.width(), 1080);
    ASSERT_EQ(full.height(), 608); // 720 x 1080 / 1280 = 607.5
    // Inside the window (clear of its edges) and around it; the KDE portal
    // draws the pointer in, at the screen's middle, clear of them all.
    const std::pair<QPoint, QRgb> probes[] = {
        {{220, 120}, kWindow},  {{400, 250}, kWindow},  {{580, 380}, kWindow},   {{100, 50}, kDesktop},
        {{700, 200}, kDesktop}, {{300, 500}, kDesktop}, {{1200, 700}, kDesktop},
    };
    for (const auto& [screen, colour] : probes) {
        const QRgb seen = full.pixel(screen.x() * 1080 / 1280, screen.y() * 1080 / 1280);
        EXPECT_LE(std::abs(qRed(seen) - qRed(colour)) + std::abs(qGreen(seen) - qGreen(colour)) +
                      std::abs(qBlue(seen) - qBlue(colour)),
                  24)
            << screen.x() << "," << screen.y() << " " << std::hex << seen;
    }
    EXPECT_TRUE(noticesSeen().empty());
    // The KDE portal saved it in the Pictures folder; the client read and removed it.
    EXPECT_TRUE(isEmptyFolder(kde.picturesFolder()));
}

TEST_F(KdePortalCapture, TheKdePortalAsksNothingAndHeedsAStoredRefusalNot) {
    KWinSession kde;
    ASSERT_TRUE(kde.ok()) << kde.error();
    ASSERT_TRUE(kde.startPortal()) << kde.error();
    // "no" for every unsandboxed program, where GNOME keeps a Deny.
    ASSERT_TRUE(kde.call("org.freedesktop.impl.portal.PermissionStore",
                         "/org/freedesktop/impl/portal/PermissionStore",
                         "org.freedesktop.impl.portal.PermissionStore.SetPermission",
                         {"screenshot", "true", "screenshot", "", "['no']"}));

    capture(kde);
    ASSERT_TRUE(until([&] { return names("logs").size() == 4; })) << ::testing::PrintToString(log.texts());
    EXPECT_FALSE(log.mentions("Screen capture skipped"));
    // Nothing was asked, so nothing new was stored.
    EXPECT_EQ(kde.call("org.freedesktop.impl.portal.PermissionStore",
                       "/org/freedesktop/impl/portal/PermissionStore",
                       "org.freedesktop.impl.portal.PermissionStore.Lookup", {"screenshot", "screenshot"}),
              std::optional<std::string>("({'': ['no']}, <byte 0x00>)\n"));
}

TEST_F(KdePortalCapture, WithoutAPicturesFolderTheClientMakesItAndTheCaptureWorks) {
    // The KDE portal saves each screenshot there first, and does not make the folder.
    KWinSession kde({.picturesFolder = false});
    ASSERT_TRUE(kde.ok()) << kde.error();
    ASSERT_TRUE(kde.startPortal()) << kde.error();
    ASSERT_FALSE(std::filesystem::exists(kde.picturesFolder()));

    capture(kde);
    ASSERT_TRUE(until([&] { return names("logs").size() == 4; })) << ::testing::PrintToString(log.texts());
    EXPECT_EQ(log.count("Screenshots: made the Pictures folder " + kde.picturesFolder() +
                        ", where the KDE portal saves them"),
              1);
    EXPECT_FALSE(log.mentions("Screen capture skipped"));
    EXPECT_TRUE(noticesSeen().empty());
    struct stat info {};
    ASSERT_EQ(::stat(kde.picturesFolder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // The client read and removed the portal's file.
    EXPECT_TRUE(isEmptyFolder(kde.picturesFolder()));
}

} // namespace
