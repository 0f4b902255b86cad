#include "tests/capture/CaptureEnvironment.h"
#include "tests/common/x11/TestXClient.h"
#include "tests/engine/CaptureFixture.h"

#include "capture/RootWindowGrabber.h"
#include "capture/SOGController.h"
#include "platform/Md5.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <atomic>
#include <future>

namespace fs = std::filesystem;

namespace {

const QRgb kBlocks[3][4] = {
    {qRgb(220, 30, 30), qRgb(30, 200, 40), qRgb(40, 60, 230), qRgb(250, 250, 250)},
    {qRgb(10, 10, 10), qRgb(240, 220, 20), qRgb(20, 210, 220), qRgb(200, 40, 200)},
    {qRgb(128, 64, 0), qRgb(0, 128, 64), qRgb(64, 0, 128), qRgb(160, 160, 160)},
};

// Twelve blocks of distinct colours: a flipped, shifted or channel-swapped grab shows.
QImage blockPattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            painter.fillRect(QRect(column * width / 4, row * height / 3, width / 4 + 1, height / 3 + 1),
                             QColor(kBlocks[row][column]));
    return image;
}

// Blocks, with a one-pixel checkerboard in a corner that any resampling would blur.
QImage finePattern(int width, int height) {
    QImage image = blockPattern(width, height);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return image;
}

QImage decode(const std::string& bytes) {
    return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()),
                            "PNG")
        .convertToFormat(QImage::Format_RGB32);
}

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 6 && std::abs(qGreen(a) - qGreen(b)) <= 6 &&
           std::abs(qBlue(a) - qBlue(b)) <= 6;
}

// A grabber that delivers from the event loop, as a desktop portal does.
class LaterGrabber : public ScreenGrabber {
public:
    void start(Delivery done, Wanted) override { waiting.push_back(std::move(done)); }
    std::vector<Delivery> waiting;
};

class Capture : public CaptureTest {
protected:
    // As the engine asks for it, then the GUI thread's turn, then the storing.
    void capture(SOGController& controller) {
        onService([&] { controller.grabScreenShot(); });
        desktop.drain();
        settle();
    }
    // The digest in the full-size image's name: C + "_" + M + ".jpg".
    std::string imageDigest() {
        const std::string prefix = std::string(kName) + "_";
        for (const std::string& name : names("logs"))
            if (name.size() == prefix.size() + 32 + 4 && name.rfind(prefix, 0) == 0 &&
                name.compare(name.size() - 4, 4, ".jpg") == 0)
                return name.substr(prefix.size(), 32);
        return {};
    }
    QImage fullImage() {
        return decode(readBytes(inLogs(std::string(kName) + "_" + imageDigest() + ".jpg")));
    }
};

TEST_F(Capture, EachScreenLeavesThreePngImagesAndTheirActivityLogUnderOneDigest) {
    struct Row {
        const char* what;
        std::string screen;
        QSize screenSize;
        QSize sizes[3];
    };
    const Row rows[] = {
        {"landscape",
         CaptureEnvironment::landscapeScreen(),
         {2880, 1800},
         {{1080, 675}, {500, 313}, {180, 113}}},
        {"portrait, 1080 wide",
         CaptureEnvironment::portraitScreen(),
         {1080, 1920},
         {{1080, 1920}, {500, 889}, {180, 320}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QImage picture = finePattern(row.screenSize.width(), row.screenSize.height());
        TestXClient(row.screen).setRootPicture(picture);
        SOGController controller(engine(), row.screen);
        capture(controller);

        const std::vector<std::string> files = names("logs");
        ASSERT_EQ(files.size(), 4u);
        const std::string m = imageDigest();
        ASSERT_EQ(m.size(), 32u);
        const std::string base = std::string(kName) + "_" + m;
        EXPECT_EQ(platform::md5Hex(readBytes(inLogs(base + ".jpg"))), m);
        const std::string suffixes[3] = {".jpg", "_prev.jpg", "_tm.jpg"};
        std::vector<std::string> expected;
        for (int i = 0; i < 3; ++i) {
            const std::string bytes = readBytes(inLogs(base + suffixes[i]));
            EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << suffixes[i];
            EXPECT_EQ(decode(bytes).size(), row.sizes[i]) << suffixes[i];
            expected.push_back(base + suffixes[i]);
        }
        const auto activityLog = std::find_if(files.begin(), files.end(), [](const std::string& f) {
            return f.size() > 4 && f.compare(f.size() - 4, 4, ".txt") == 0;
        });
        ASSERT_NE(activityLog, files.end());
        EXPECT_EQ(activityLog->rfind(std::string(kName) + "_", 0), 0u);
        EXPECT_NE(activityLog->find("_" + m + "_2.09.txt"), std::string::npos);
        expected.push_back(*activityLog);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected);
        EXPECT_TRUE(log.contains(m));
        if (row.screenSize.width() == 1080) {
            EXPECT_EQ(decode(readBytes(inLogs(base + ".jpg"))), picture)
                << "the 1080-wide screen was resampled";
        }
        for (const std::string& f : files)
            fs::remove(inLogs(f));
    }
}

TEST_F(Capture, AKnownPatternSurvivesTheGrab) {
    XvfbServer plain({"1440x900x24"}, {"-extension", "MIT-SHM"});
    ASSERT_FALSE(plain.display().empty());
    struct Row {
        const char* what;
        std::string screen;
        QSize size;
        RootWindowGrabber::Path path;
    };
    const Row rows[] = {
        {"shared memory",
         CaptureEnvironment::landscapeScreen(),
         {2880, 1800},
         RootWindowGrabber::Path::SharedMemory},
        {"a server without MIT-SHM", plain.screen(0), {1440, 900}, RootWindowGrabber::Path::GetImage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TestXClient(row.screen).setRootPicture(blockPattern(row.size.width(), row.size.height()));
        SOGController controller(engine(), row.screen);
        capture(controller);
        EXPECT_EQ(dynamic_cast<const RootWindowGrabber&>(controller.grabber()).lastPath(), row.path);
        const QImage full = fullImage();
        ASSERT_EQ(full.width(), 1080);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                const QRgb seen = full.pixel((2 * c + 1) * full.width() / 8, (2 * r + 1) * full.height() / 6);
                EXPECT_TRUE(near(seen, kBlocks[r][c]))
                    << "block " << r << "," << c << ": " << std::hex << seen;
            }
        for (const std::string& f : names("logs"))
            fs::remove(inLogs(f));
    }
}

TEST_F(Capture, NoImageOrNoEngineStoresNothingAndStartsNoUpload) {
    struct Row {
        const char* what;
        std::function<void(SOGController&)> act;
        const char* logged; // a fragment of the one line expected, or none
        bool engine = true;
    };
    const Row rows[] = {
        {"a null image", [](SOGController& c) { c.setOutputImage(QImage()); }, nullptr},
        {"a display that is not there",
         [](SOGController& c) {
             c.createScreenShot();
             c.createScreenShot();
         },
         "cannot open the X display"},
        {"a Wayland session without X",
         [](SOGController& c) {
             setenv("WAYLAND_DISPLAY", "wayland-0", 1);
             c.createScreenShot();
             c.createScreenShot();
             unsetenv("WAYLAND_DISPLAY");
         },
         "Wayland"},
        {"no engine yet", [](SOGController& c) { c.setOutputImage(blockPattern(400, 300)); }, nullptr, false},
    };
    writeBytes(inLogs("12_34_1399999999_600_d.jpg"), "an earlier capture, waiting");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        log.clear();
        SOGController controller(row.engine ? engine() : nullptr, ":4242"); // nothing listens there
        controller.outputView()->setPixmap(QPixmap::fromImage(blockPattern(40, 30)));
        row.act(controller);
        desktop.drain();
        settle();
        if (row.engine) {
            EXPECT_TRUE(controller.outputView()->pixmap().isNull());
        }
        EXPECT_EQ(names("logs"), std::vector<std::string>{"12_34_1399999999_600_d.jpg"});
        EXPECT_TRUE(names("raw").empty());
        EXPECT_EQ(pendingFiles(), 0) << "an upload was asked for";
        EXPECT_EQ(log.lines().size(), row.logged ? 1u : 0u) << ::testing::PrintToString(log.lines());
        if (row.logged) {
            EXPECT_TRUE(log.mentions(row.logged));
        }
    }
}

TEST_F(Capture, TheScreenIsTakenOnlyWhileTheStretchOfWorkItFellDueInGoesOn) {
    constexpr std::uint64_t kNone = ~std::uint64_t(0);
    struct Row {
        const char* what;
        // The stretch of work when the tick finds the capture due (kNone: it does not say), when the engine
        // asks for it, and when the GUI thread's turn comes; a stretch the idle limit ended meanwhile.
        std::uint64_t due, asked, taken, endedByIdle;
        bool followed;
        bool stored;
    };
    const Row rows[] = {
        {"working throughout", 7, 7, 7, 0, true, true},
        {"stopped before the screen was taken", 7, 7, 0, 0, true, false},
        {"stopped and started again before it", 7, 7, 8, 0, true, false},
        {"due while not working", 0, 0, 0, 0, true, false},
        {"no work session to follow", 0, 0, 0, 0, false, true},
        // Due in the tick that then suspends: it belongs to the stretch that was going on, and X11 gives
        // its screen at once.
        {"due in the suspending tick", 7, 0, 0, 7, true, true},
        {"asked after the suspension without saying when it fell due", kNone, 0, 0, 7, true, false},
    };
    const std::string dropped = "Screen capture dropped: work stopped before its screen could be taken (Stop "
                                "Work); nothing is stored for it";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::string& f : names("logs"))
            fs::remove(inLogs(f));
        log.clear();
        std::atomic<std::uint64_t> stretch{row.due == kNone ? row.asked : row.due};
        SOGController controller(engine(), CaptureEnvironment::portraitScreen());
        if (row.followed)
            controller.work = {[&stretch] { return stretch.load(); },
                               [&stretch, &row](std::uint64_t due, bool waited) -> std::string {
                                   const bool atOnce = due == row.endedByIdle && !waited;
                                   return due != 0 && (stretch == due || atOnce) ? "" : "Stop Work";
                               }};
        desktop.drain();
        onService([&] {
            if (row.due != kNone)
                controller.captureDue();
            stretch = row.asked;
            controller.grabScreenShot();
        });
        stretch = row.taken;
        controller.workStopped();
        desktop.drain();
        settle();
        EXPECT_EQ(names("logs").size(), row.stored ? 4u : 0u);
        EXPECT_EQ(log.count(dropped), row.stored ? 0 : 1);
    }
}

TEST_F(Capture, TheLaunchShotStoresNothingHoweverLateItComes) {
    writeBytes(inLogs("12_34_1399999999_600_d.jpg"), "an earlier capture, waiting");
    auto later = std::make_unique<LaterGrabber>();
    LaterGrabber& grabber = *later;
    SOGController controller(engine(), ":4242", std::move(later));
    controller.awakeFromNib();
    desktop.drain();
    ASSERT_EQ(grabber.waiting.size(), 1u);
    // The engine has named a capture by the time the launch's screen comes.
    grabber.waiting[0](ScreenGrab::of(blockPattern(1080, 1920)));
    settle();
    EXPECT_EQ(names("logs"), std::vector<std::string>{"12_34_1399999999_600_d.jpg"});
    EXPECT_TRUE(names("raw").empty());
    EXPECT_EQ(pendingFiles(), 0) << "an upload was asked for";
}

TEST_F(Capture, TheRequestReturnsAtOnceAndTheFilesAreWrittenOnTheServiceThread) {
    SOGController controller(engine(), CaptureEnvironment::portraitScreen());
    desktop.drain();
    onService([&] { controller.grabScreenShot(); });
    // Hold the service thread: the GUI thread's part must not wait for it.
    std::promise<void> held, release;
    auto released = release.get_future();
    app.post([&] {
        held.set_value();
        released.wait();
    });
    held.get_future().wait();
    struct Release {
        std::promise<void>& p;
        ~Release() { p.set_value(); }
    };
    {
        Release guard{release};
        EXPECT_EQ(desktop.drain(), 1) << "the capture was not left to the GUI thread";
        EXPECT_TRUE(names("raw").empty());
        EXPECT_TRUE(names("logs").empty());
    }
    settle();
    EXPECT_EQ(names("logs").size(), 4u);
}

TEST_F(Capture, AGrabDeliveredLaterIsStoredThenAndAFailedOneClearsTheView) {
    auto later = std::make_unique<LaterGrabber>();
    LaterGrabber& grabber = *later;
    SOGController controller(engine(), ":4242", std::move(later));
    controller.outputView()->setPixmap(QPixmap::fromImage(blockPattern(40, 30)));
    capture(controller);
    ASSERT_EQ(grabber.waiting.size(), 1u);
    EXPECT_TRUE(names("logs").empty()) << "stored before the grabber delivered";
    EXPECT_FALSE(controller.outputView()->pixmap().isNull());

    grabber.waiting[0](ScreenGrab::of(blockPattern(1080, 1920)));
    settle();
    EXPECT_EQ(names("logs").size(), 4u);

    capture(controller);
    ASSERT_EQ(grabber.waiting.size(), 2u);
    grabber.waiting[1](ScreenGrab::failed("the portal refused"));
    settle();
    EXPECT_TRUE(controller.outputView()->pixmap().isNull());
    EXPECT_EQ(names("logs").size(), 4u);
}

TEST(RootWindowGrab, AMissingDisplayIsAFailureWithItsCause) {
    LogCapture log;
    RootWindowGrabber grabber(":4242"); // nothing listens there
    std::vector<ScreenGrab> delivered;
    grabber.start([&](ScreenGrab grab) { delivered.push_back(std::move(grab)); });
    ASSERT_EQ(delivered.size(), 1u) << "the X grab delivers before start returns";
    EXPECT_FALSE(delivered[0].ok());
    EXPECT_NE(delivered[0].failure.find("no X display"), std::string::npos) << delivered[0].failure;
}

// From the engine's own tick to the stand-in service: the capture it asks for
// goes up, three images to the bucket and the activity log to the web API.
TEST(CaptureFromTheTick, GoesUpToTheStandInService) {
    ServedEngine h;
    const DevServer& server = h.server;
    h.user.load(R"({"user_id":"12","uniqueid":"u"})");
    g_activeProject = std::make_shared<CProject>(StringMap{{"job_id", "34"}, {"job_name", "Logo"}});
    h.start();
    SOGController controller([&h]() -> CMXApp* { return &h.app; }, CaptureEnvironment::landscapeScreen());
    h.desktop.onGrab = [&] {
        controller.grabScreenShot();
    };
    h.desktop.working = true;
    h.onService([&] { h.app.nextCaptureAt = h.app.secondsToday + 1; });
    h.tick();
    // The test's thread is the GUI thread: it runs what the engine hands to the main queue.
    ASSERT_TRUE(waitUntil(
        [&] {
            h.desktop.drain();
            return server.s3Objects().size() == 3 && server.uploads().size() == 1;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(h.desktop.count("grabScreenShot"), 1);
    EXPECT_TRUE(waitUntil([&] { return h.queue().empty(); }));
    const auto objects = server.s3Objects();
    for (const auto& object : objects) {
        EXPECT_EQ(object.key.rfind("/12/34/1400000000_", 0), 0u) << object.key;
        EXPECT_EQ(readBytes(object.path).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    }
    EXPECT_NE(server.uploads()[0].key.find("_2.09.txt"), std::string::npos);
}

} // namespace
