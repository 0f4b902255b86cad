// The portal request against a scripted stand-in portal on a private bus: the
// desktop's question and what waits for it, the time limit where no question
// is put, and the faults of the request itself.
#include "tests/capture/StandInPortal.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestEnv.h"
#include "tests/common/x11/DBusSession.h"
#include "tests/common/x11/EventWait.h"

#include "capture/PortalScreenGrabber.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSemaphore>
#include <QThreadPool>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using Access = ScreenGrabber::Access;
using Store = StandInPortal::Store;

constexpr QRgb kRed = qRgb(0xd0, 0x20, 0x30);
constexpr QRgb kBlue = qRgb(0x20, 0x40, 0xc0);
const QString kGrabberBus = QStringLiteral("moxtrel-grabber-test");

// One grab as its caller sees it.
struct Outcome {
    bool delivered = false;
    ScreenGrab grab;
    QRgb colour() const { return grab.ok() ? grab.image.pixel(0, 0) | 0xff000000 : 0; }
};

// The global pool's one thread kept busy until released: a decode waits its turn.
class BusyPool {
public:
    BusyPool() : before(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([this] {
            started.release();
            gate.acquire();
        });
        started.acquire();
    }
    ~BusyPool() {
        release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(before);
    }
    void release() {
        if (!released)
            gate.release();
        released = true;
    }

private:
    int before;
    QSemaphore started, gate;
    bool released = false;
};

class PortalGrabber : public ::testing::Test {
protected:
    ~PortalGrabber() override {
        grabber.reset();
        QDBusConnection::disconnectFromBus(kGrabberBus);
    }

    void make(std::chrono::milliseconds limit = 1000ms) {
        ASSERT_FALSE(bus.address().empty());
        ASSERT_TRUE(portal.ok());
        grabber = std::make_unique<PortalScreenGrabber>(
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), kGrabberBus),
            [this](const std::string& text) {
                std::lock_guard lock(mutex);
                notices.push_back(text);
            },
            limit);
        grabber->watchAccess([this](Access access) { seen.push_back(access); });
    }
    std::shared_ptr<Outcome> grab() {
        auto outcome = std::make_shared<Outcome>();
        grabber->start([outcome](ScreenGrab grabbed) {
            EXPECT_FALSE(outcome->delivered) << "delivered twice";
            outcome->delivered = true;
            outcome->grab = std::move(grabbed);
        });
        return outcome;
    }
    // A picture of one colour where the portal leaves its shots.
    QString picture(QRgb colour, const QString& name = QStringLiteral("shot.png")) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = QDir(QString::fromStdString(files.path())).filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    bool requestsReach(std::size_t n) {
        return waitFor([&] { return portal.requests().size() >= n; });
    }
    // Waits out `span` on the event loop, unless `stop` comes first.
    void waitOut(
        std::chrono::milliseconds span, const std::function<bool()>& stop = [] { return false; }) {
        QElapsedTimer clock;
        clock.start();
        waitFor([&] { return clock.hasExpired(span.count()) || stop(); },
                static_cast<int>(span.count()) + 10000);
    }
    std::vector<std::string> noticesSeen() {
        std::lock_guard lock(mutex);
        return notices;
    }

    DBusSession bus;
    StandInPortal portal{bus.address(), Store::Nothing};
    TempDir files;
    LogCapture log;
    std::unique_ptr<PortalScreenGrabber> grabber;
    std::vector<Access> seen;
    std::mutex mutex;
    std::vector<std::string> notices;
};

TEST_F(PortalGrabber, TheQuestionAnsweredAfterTheLimitKeepsItsGrabAndTheHeldOneIsTakenAfterIt) {
    make(300ms);
    const auto first = grab();
    ASSERT_TRUE(requestsReach(1));
    ASSERT_TRUE(waitFor([&] { return grabber->access() == Access::Asking; }));
    EXPECT_TRUE(log.mentions("the desktop is asking whether Moxtrel may take them"));
    // A timed capture falls due while the worker has not answered: it waits, no second request.
    const auto held = grab();
    waitOut(1500ms, [&] { return first->delivered || held->delivered; });
    EXPECT_FALSE(first->delivered);
    EXPECT_FALSE(held->delivered);
    EXPECT_EQ(portal.requests().size(), 1u);

    // Allow, long after the limit: the portal stores "yes" and answers.
    portal.setStore(Store::Yes);
    const QString allowed = picture(kRed, QStringLiteral("first.png"));
    ASSERT_TRUE(portal.answer(0, {0, allowed}));
    ASSERT_TRUE(waitFor([&] { return first->delivered; }));
    EXPECT_TRUE(first->grab.ok()) << first->grab.failure;
    EXPECT_EQ(first->colour(), kRed);
    EXPECT_FALSE(QFile::exists(allowed));

    ASSERT_TRUE(requestsReach(2));
    EXPECT_FALSE(held->delivered);
    ASSERT_TRUE(portal.answer(1, {0, picture(kBlue, QStringLiteral("held.png"))}));
    ASSERT_TRUE(waitFor([&] { return held->delivered; }));
    EXPECT_EQ(held->colour(), kBlue) << held->grab.failure;

    EXPECT_EQ(portal.counts().mostOutstanding, 1);
    EXPECT_EQ(portal.counts().closes, 0);
    EXPECT_EQ(seen, (std::vector<Access>{Access::Open, Access::Asking, Access::Open}));
    EXPECT_TRUE(noticesSeen().empty());
    EXPECT_FALSE(log.mentions("Screen capture skipped"));
}

TEST_F(PortalGrabber, TheLaunchPutsTheQuestionOnlyWhereThePortalWillAskAndTheFirstShotWaitsBehindIt) {
    for (const Store store : {Store::Nothing, Store::Yes, Store::No, Store::Absent}) {
        SCOPED_TRACE(static_cast<int>(store));
        const QString name = QStringLiteral("launch-%1").arg(static_cast<int>(store));
        StandInPortal::Answer image{0, picture(kRed, name + QStringLiteral("-question.png"))};
        portal.setStore(store);
        make();
        const std::size_t before = portal.requests().size();
        grabber->askPermission();
        // The capture window's first shot, queued before the launch, comes right after it.
        const auto shot = grab();
        if (store == Store::Nothing) {
            ASSERT_TRUE(requestsReach(before + 1));
            EXPECT_EQ(grabber->access(), Access::Asking);
            portal.setStore(Store::Yes);
            ASSERT_TRUE(portal.answer(before, image));
            image.file = picture(kBlue, name + QStringLiteral("-shot.png"));
        }
        ASSERT_TRUE(requestsReach(before + (store == Store::Nothing ? 2 : 1)));
        EXPECT_FALSE(shot->delivered);
        ASSERT_TRUE(portal.answer(portal.requests().size() - 1, image));
        ASSERT_TRUE(waitFor([&] { return shot->delivered; }));
        EXPECT_TRUE(shot->grab.ok()) << shot->grab.failure;
        EXPECT_EQ(shot->colour(), store == Store::Nothing ? kBlue : kRed);
        EXPECT_EQ(portal.requests().size(), before + (store == Store::Nothing ? 2 : 1));
        EXPECT_EQ(portal.counts().mostOutstanding, 1);
        grabber.reset();
        QDBusConnection::disconnectFromBus(kGrabberBus);
    }
}

TEST_F(PortalGrabber, DenyFailsWhatWaitedRefusesTheNextAndAnAllowLaterOpensThemAgain) {
    make();
    const auto first = grab();
    ASSERT_TRUE(requestsReach(1));
    const auto held = grab();
    // Deny: the portal stores "no" and answers 2.
    portal.setStore(Store::No);
    ASSERT_TRUE(portal.answer(0, {2, {}}));
    ASSERT_TRUE(waitFor([&] { return first->delivered && held->delivered; }));
    for (const auto& outcome : {first, held})
        EXPECT_EQ(outcome->grab.failure, "the desktop refused the screenshot");
    EXPECT_EQ(portal.requests().size(), 1u);
    EXPECT_EQ(grabber->access(), Access::Refused);
    EXPECT_EQ(
        log.count("Screen capture skipped: the desktop refused the screenshot; nothing is stored for it"), 2);

    // Refused at once from then on.
    portal.answerAtOnce([](std::size_t) { return StandInPortal::Answer{2, {}}; });
    const auto refused = grab();
    ASSERT_TRUE(waitFor([&] { return refused->delivered; }));
    EXPECT_EQ(refused->grab.failure, "the desktop refused the screenshot");

    // Allowed again ("yes" set in the store): the next capture works and the refusal is over.
    portal.setStore(Store::Yes);
    const QString shot = picture(kRed);
    portal.answerAtOnce([shot](std::size_t) { return StandInPortal::Answer{0, shot}; });
    const auto allowed = grab();
    ASSERT_TRUE(waitFor([&] { return allowed->delivered; }));
    EXPECT_TRUE(allowed->grab.ok()) << allowed->grab.failure;
    EXPECT_EQ(seen, (std::vector<Access>{Access::Open, Access::Asking, Access::Refused, Access::Open}));
    EXPECT_EQ(noticesSeen(), (std::vector<std::string>{
                                 "Screenshots cannot be taken on this desktop: the desktop refused the "
                                 "screenshot"}));
}

TEST_F(PortalGrabber, WhereThePortalWillNotAskTheLimitHoldsAndTheLateAnswersFileIsRemoved) {
    enum class Case { YesStored, NoStore, AnsweredWithoutAsking };
    for (const Case which : {Case::YesStored, Case::NoStore, Case::AnsweredWithoutAsking}) {
        SCOPED_TRACE(static_cast<int>(which));
        portal.setStore(which == Case::YesStored ? Store::Yes
                        : which == Case::NoStore ? Store::Absent
                                                 : Store::Nothing);
        make(1000ms);
        if (which == Case::AnsweredWithoutAsking) {
            // Nothing stored, yet the portal answers without asking and stores nothing (as wlr's does).
            const QString shot = picture(kRed);
            portal.answerAtOnce([shot](std::size_t) { return StandInPortal::Answer{0, shot}; });
            const auto first = grab();
            ASSERT_TRUE(waitFor([&] { return first->delivered; }));
            ASSERT_TRUE(first->grab.ok()) << first->grab.failure;
            portal.answerAtOnce({});
        }
        const std::size_t index = portal.requests().size();
        seen.clear();
        const auto late = grab();
        ASSERT_TRUE(requestsReach(index + 1));
        ASSERT_TRUE(waitFor([&] { return late->delivered; }));
        EXPECT_EQ(late->grab.failure, "the desktop portal gave no screenshot within 1 s");
        EXPECT_TRUE(std::find(seen.begin(), seen.end(), Access::Asking) == seen.end());
        // The request is not closed, so its answer still comes; its file does not stay behind.
        EXPECT_EQ(portal.counts().closes, 0);
        const QString file = picture(kBlue, QStringLiteral("late.png"));
        ASSERT_TRUE(portal.answer(index, {0, file}));
        EXPECT_TRUE(waitFor([&] { return !QFile::exists(file); }));
        grabber.reset();
        QDBusConnection::disconnectFromBus(kGrabberBus);
    }
}

TEST_F(PortalGrabber, ADecodeThatOutlastsTheLimitAfterTheAnswerKeepsItsImage) {
    portal.setStore(Store::Yes);
    make(1000ms);
    const QString shot = picture(kRed);
    portal.answerAtOnce([shot](std::size_t) { return StandInPortal::Answer{0, shot}; });
    BusyPool pool;
    const auto slow = grab();
    waitOut(2500ms, [&] { return slow->delivered; });
    EXPECT_FALSE(slow->delivered) << slow->grab.failure;
    pool.release();
    ASSERT_TRUE(waitFor([&] { return slow->delivered; }));
    EXPECT_EQ(slow->colour(), kRed) << slow->grab.failure;
}

TEST_F(PortalGrabber, ALateDecodeIsNeverDeliveredAsANewerGrabsImage) {
    portal.setStore(Store::Yes);
    make(1000ms);
    const QString shots[] = {picture(kRed, QStringLiteral("a.png")), picture(kBlue, QStringLiteral("b.png"))};
    portal.answerAtOnce([shots](std::size_t index) { return StandInPortal::Answer{0, shots[index % 2]}; });
    BusyPool pool;
    const auto older = grab();
    waitOut(2500ms, [&] { return older->delivered; });
    const auto newer = grab();
    pool.release();
    ASSERT_TRUE(waitFor([&] { return older->delivered && newer->delivered; }));
    EXPECT_NE(older->colour(), kBlue);
    EXPECT_EQ(newer->colour(), kBlue) << newer->grab.failure;
}

TEST_F(PortalGrabber, AFileThatIsNotPlainlyTheUsersOwnIsRefusedAndLeftAlone) {
    portal.setStore(Store::Yes);
    make();
    struct Row {
        const char* name;
        std::function<QString()> plant;
        std::string failure;
    };
    const QString folder = QString::fromStdString(files.path());
    const std::vector<Row> rows = {
        {"another user's",
         [&] {
             const QString path = picture(kRed, QStringLiteral("theirs.png"));
             return chown(QFile::encodeName(path).constData(), 65534, 65534) == 0 ? path : QString();
         },
         "its file belongs to another user"},
        {"two links",
         [&] {
             const QString path = picture(kRed, QStringLiteral("linked.png"));
             const QString other = folder + QStringLiteral("/other.png");
             return link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()) == 0
                        ? path
                        : QString();
         },
         "its file has more than one link"},
        {"a symbolic link",
         [&] {
             const QString path = folder + QStringLiteral("/symlink.png");
             return QFile::link(picture(kRed, QStringLiteral("target.png")), path) ? path : QString();
         },
         "its file cannot be opened: Too many levels of symbolic links"},
        {"a pipe",
         [&] {
             const QString path = folder + QStringLiteral("/pipe.png");
             return mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
         },
         "its file is not a regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string(row.name) == "another user's" && geteuid() != 0) {
            ADD_FAILURE() << "giving a file to another user needs root, as the tests run";
            continue;
        }
        const QString planted = row.plant();
        ASSERT_FALSE(planted.isEmpty());
        portal.answerAtOnce([planted](std::size_t) { return StandInPortal::Answer{0, planted}; });
        const auto refused = grab();
        ASSERT_TRUE(waitFor([&] { return refused->delivered; }));
        EXPECT_EQ(refused->grab.failure, "the desktop portal's screenshot: " + row.failure);
        struct stat info {};
        EXPECT_EQ(lstat(QFile::encodeName(planted).constData(), &info), 0) << "not removed";
    }
}

} // namespace
