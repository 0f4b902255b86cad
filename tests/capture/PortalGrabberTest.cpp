// The portal request against a scripted stand-in portal on a private bus:
// GNOME's question put through gnome-shell's dialog and what waits for it, the
// time limits, what a Response means on each desktop, KDE's Pictures folder,
// and the faults of the request itself.
#include "tests/capture/StandInPortal.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestEnv.h"
#include "tests/common/x11/DBusSession.h"
#include "tests/common/x11/EventWait.h"

#include "capture/PortalScreenGrabber.h"
#include "capture/ScreenshotPermission.h"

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
using Desktop = PortalScreenGrabber::Desktop;

constexpr QRgb kRed = qRgb(0xd0, 0x20, 0x30);
constexpr QRgb kBlue = qRgb(0x20, 0x40, 0xc0);
const QString kGrabberBus = QStringLiteral("moxtrel-grabber-test");
const std::string kRefused = "the desktop refused the screenshot";
const std::string kUnanswered = "the desktop's screenshot question ended without an answer";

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

    // A desktop of that name; the limits short, the portal's own question's twice the plain one.
    Desktop on(const char* names, std::chrono::milliseconds limit = 1000ms) {
        return Desktop{.names = QString::fromLatin1(names),
                       .pictures = QString::fromStdString(files.path()),
                       .limit = limit,
                       .portalQuestionLimit = 2 * limit,
                       .questionRetry = 200ms};
    }
    void make(const Desktop& desktop) {
        ASSERT_FALSE(bus.address().empty());
        ASSERT_TRUE(portal.ok());
        grabber.reset();
        QDBusConnection::disconnectFromBus(kGrabberBus);
        seen.clear();
        grabber = std::make_unique<PortalScreenGrabber>(
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), kGrabberBus),
            [this](const std::string& text) {
                std::lock_guard lock(mutex);
                notices.push_back(text);
            },
            desktop);
        grabber->watchAccess([this](Access access) { seen.push_back(access); });
    }
    void make() { make(on("GNOME")); }
    std::shared_ptr<Outcome> grab(ScreenGrabber::Wanted wanted = {}) {
        auto outcome = std::make_shared<Outcome>();
        grabber->start(
            [outcome](ScreenGrab grabbed) {
                EXPECT_FALSE(outcome->delivered) << "delivered twice";
                outcome->delivered = true;
                outcome->grab = std::move(grabbed);
            },
            std::move(wanted));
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
    bool questionsReach(std::size_t n) {
        return waitFor([&] { return portal.questions().size() >= n; });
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
    static std::string within(int seconds) {
        return "the desktop portal gave no screenshot within " + std::to_string(seconds) + " s";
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

TEST_F(PortalGrabber, GnomesQuestionIsPutThroughTheShellsDialogAndAnAllowLongAfterTheLimitKeepsTheGrab) {
    ASSERT_TRUE(portal.offerShell(true));
    make(on("ubuntu:GNOME", 300ms));
    const auto first = grab();
    ASSERT_TRUE(questionsReach(1));
    const StandInPortal::Question question = portal.questions().front();
    EXPECT_EQ(question.appId, QString());
    EXPECT_EQ(question.parentWindow, QString());
    EXPECT_EQ(question.title, "Allow Applications to Take Screenshots?");
    EXPECT_EQ(question.subtitle, ScreenshotPermission::kQuestionSubtitle);
    EXPECT_EQ(question.body, ScreenshotPermission::kQuestionBody);
    EXPECT_EQ(question.options.value("grant_label").toString(), "Allow");
    EXPECT_EQ(question.options.value("deny_label").toString(), "Deny");
    EXPECT_EQ(grabber->access(), Access::Asking);
    EXPECT_TRUE(
        log.mentions("Screenshots: the desktop is asking whether Moxtrel may take them; captures wait "
                     "for the answer"));
    // Long after the limit nothing has come, and no request is sent.
    waitOut(1500ms, [&] { return first->delivered; });
    EXPECT_FALSE(first->delivered);
    EXPECT_TRUE(portal.requests().empty());
    // A timed capture falls due while the worker has not answered: it waits, in the place of the first,
    // whose screen is not taken either (every image would be stored under the newest capture's name).
    const auto held = grab();
    ASSERT_TRUE(first->delivered);
    EXPECT_EQ(first->grab.failure, "a newer capture took its place");
    EXPECT_FALSE(held->delivered);
    EXPECT_TRUE(portal.requests().empty());
    EXPECT_EQ(portal.questions().size(), 1u);

    // Allow: "yes" is stored for every unsandboxed program, then the shot is taken.
    ASSERT_TRUE(portal.answerQuestion(0, 0));
    ASSERT_TRUE(requestsReach(1));
    EXPECT_EQ(portal.stored(), Store::Yes);
    EXPECT_EQ(grabber->access(), Access::Open);
    const QString allowed = picture(kBlue, QStringLiteral("held.png"));
    ASSERT_TRUE(portal.answer(0, {0, allowed}));
    ASSERT_TRUE(waitFor([&] { return held->delivered; }));
    EXPECT_EQ(held->colour(), kBlue) << held->grab.failure;
    EXPECT_FALSE(QFile::exists(allowed));

    EXPECT_EQ(portal.requests().size(), 1u);
    EXPECT_EQ(portal.questions().size(), 1u);
    EXPECT_EQ(portal.counts().stores, 1);
    EXPECT_EQ(portal.counts().mostAtOnce, 1);
    EXPECT_EQ(portal.counts().closes, 0);
    EXPECT_EQ(seen, (std::vector<Access>{Access::Open, Access::Asking, Access::Open}));
    EXPECT_TRUE(noticesSeen().empty());
    EXPECT_EQ(log.mentionCount("Screen capture skipped"), 1);
}

// What ended the work, once `ended` is set; empty before.
ScreenGrabber::Wanted wantedUntil(const std::string& ended) {
    return [&ended](bool) {
        return ended;
    };
}

TEST_F(PortalGrabber, AGrabNoLongerWantedWhenItsRequestWouldGoIsDroppedButOneOnItsWayKeepsItsImage) {
    ASSERT_TRUE(portal.offerShell(true));
    make();
    const std::string dropped = "Screen capture dropped: work stopped before its screen could be taken (Stop "
                                "Work); nothing is stored for it";
    // Behind the question; no longer wanted by the time the answer comes, though nobody said so.
    std::string ended;
    const auto behind = grab(wantedUntil(ended));
    ASSERT_TRUE(questionsReach(1));
    ended = "Stop Work";
    ASSERT_TRUE(portal.answerQuestion(0, 0));
    ASSERT_TRUE(waitFor([&] { return behind->delivered; }));
    EXPECT_EQ(behind->grab.failure, ScreenGrabber::kWorkStopped);
    EXPECT_EQ(portal.stored(), Store::Yes);
    EXPECT_TRUE(portal.requests().empty());
    EXPECT_EQ(log.count(dropped), 1);

    // A request sent while it was wanted: the desktop took the screen when it reached it.
    std::string endedLater;
    const auto sent = grab(wantedUntil(endedLater));
    ASSERT_TRUE(requestsReach(1));
    endedLater = "Stop Work";
    grabber->dropUnwanted();
    ASSERT_TRUE(portal.answer(0, {0, picture(kRed)}));
    ASSERT_TRUE(waitFor([&] { return sent->delivered; }));
    EXPECT_EQ(sent->colour(), kRed) << sent->grab.failure;
    EXPECT_EQ(log.count(dropped), 1);
    // A drop is no failure of the desktop's: the worker is not told of it.
    EXPECT_TRUE(noticesSeen().empty());
}

// Where the portal puts its own question ("ask" stored), it takes the screen at the worker's answer: the
// image is kept only while the work goes on then, else its file is removed unread.
TEST_F(PortalGrabber, WhereThePortalAsksItselfTheScreenIsKeptOnlyIfStillWantedAtTheAnswer) {
    ASSERT_TRUE(portal.offerShell(true));
    portal.setStore(Store::Ask);
    make();
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "work stopped before the answer" : "still working at the answer");
        log.clear();
        const std::size_t index = portal.requests().size();
        std::string ended;
        const auto sent = grab(wantedUntil(ended));
        ASSERT_TRUE(requestsReach(index + 1));
        if (stopped)
            ended = "Stop Work";
        grabber->dropUnwanted();
        EXPECT_FALSE(sent->delivered) << "dropped before the answer";
        const QString file = picture(kRed, QStringLiteral("answered%1.png").arg(index));
        ASSERT_TRUE(portal.answer(index, {0, file}));
        ASSERT_TRUE(waitFor([&] { return sent->delivered; }));
        if (stopped) {
            EXPECT_EQ(sent->grab.failure, ScreenGrabber::kWorkStopped);
            EXPECT_EQ(log.count("Screen capture dropped: work stopped before its screen could be taken (Stop "
                                "Work); nothing is stored for it"),
                      1);
        } else {
            EXPECT_EQ(sent->colour(), kRed) << sent->grab.failure;
        }
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_EQ(grabber->access(), Access::Open);
    }
    EXPECT_TRUE(portal.questions().empty());
    EXPECT_TRUE(noticesSeen().empty());
}

// A grab whose work ended at the idle limit in the tick it fell due in is still taken where its screen
// comes at once, but not where it would wait for a question first.
TEST_F(PortalGrabber, AGrabWantedOnlyAtOnceIsTakenWithoutAQuestionAndDroppedWhereOneComesFirst) {
    ASSERT_TRUE(portal.offerShell(true));
    struct Row {
        const char* name;
        Store store;
        bool question, request, taken;
    };
    const Row rows[] = {
        {"yes stored", Store::Yes, false, true, true},
        {"the portal asks", Store::Ask, false, false, false},
        {"the client asks", Store::Nothing, true, false, false},
    };
    portal.answerAtOnce([this](std::size_t index) {
        return StandInPortal::Answer{0, picture(kRed, QStringLiteral("at-once%1.png").arg(index))};
    });
    const auto atOnce = [](bool waited) {
        return waited ? std::string("the idle limit") : std::string();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        portal.setStore(row.store);
        make();
        const std::size_t requests = portal.requests().size(), questions = portal.questions().size();
        const auto shot = grab(atOnce);
        if (row.question) {
            ASSERT_TRUE(questionsReach(questions + 1));
            ASSERT_TRUE(portal.answerQuestion(questions, 0));
        }
        ASSERT_TRUE(waitFor([&] { return shot->delivered; }));
        EXPECT_EQ(shot->grab.ok(), row.taken) << shot->grab.failure;
        EXPECT_EQ(portal.requests().size(), requests + (row.request ? 1 : 0));
        EXPECT_EQ(log.count("Screen capture dropped: work stopped before its screen could be taken (the idle "
                            "limit); nothing is stored for it"),
                  row.taken ? 0 : 1);
    }
}

TEST_F(PortalGrabber, ADenyIsStoredAndEveryGrabIsRefusedWithoutAQuestionUntilYesIsStored) {
    ASSERT_TRUE(portal.offerShell(true));
    make();
    // GNOME's portal refuses every request at once while "no" is stored.
    portal.answerAtOnce([this](std::size_t) {
        return portal.stored() == Store::No ? StandInPortal::Answer{2, {}}
                                            : StandInPortal::Answer{0, picture(kRed)};
    });
    const auto first = grab();
    ASSERT_TRUE(questionsReach(1));
    const auto held = grab();
    ASSERT_TRUE(portal.answerQuestion(0, 1));
    ASSERT_TRUE(waitFor([&] { return first->delivered && held->delivered; }));
    EXPECT_EQ(first->grab.failure, "a newer capture took its place");
    EXPECT_EQ(held->grab.failure, kRefused);
    EXPECT_EQ(portal.stored(), Store::No);
    EXPECT_EQ(grabber->access(), Access::Refused);
    EXPECT_EQ(
        log.count("Screen capture skipped: the desktop refused the screenshot; nothing is stored for it"), 1);

    const auto refused = grab();
    ASSERT_TRUE(waitFor([&] { return refused->delivered; }));
    EXPECT_EQ(refused->grab.failure, kRefused);
    EXPECT_EQ(portal.questions().size(), 1u);

    // Allowed again ("yes" set in the store): the next capture works and the refusal is over.
    portal.setStore(Store::Yes);
    const auto allowed = grab();
    ASSERT_TRUE(waitFor([&] { return allowed->delivered; }));
    EXPECT_TRUE(allowed->grab.ok()) << allowed->grab.failure;
    EXPECT_EQ(portal.questions().size(), 1u);
    EXPECT_EQ(portal.counts().mostAtOnce, 1);
    EXPECT_EQ(seen, (std::vector<Access>{Access::Open, Access::Asking, Access::Refused, Access::Open}));
    EXPECT_EQ(noticesSeen(),
              (std::vector<std::string>{"Screenshots cannot be taken on this desktop: " + kRefused}));
}

TEST_F(PortalGrabber, AQuestionThatEndsWithoutAStoredAnswerSendsNoRequestAndTheNextGrabAsksAgain) {
    ASSERT_TRUE(portal.offerShell(true));
    struct Row {
        const char* name;
        std::function<bool()> end;
        std::string failure;
        std::string line;
    };
    const std::vector<Row> rows = {
        {"another response", [&] { return portal.answerQuestion(portal.questions().size() - 1, 2); },
         kUnanswered,
         "Screenshots: the desktop's question ended without an answer (response 2); nothing is stored"},
        {"an error",
         [&] {
             return portal.failQuestion(portal.questions().size() - 1,
                                        QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                        QStringLiteral("Only the focused app is allowed"));
         },
         "the desktop's screenshot question failed: Only the focused app is allowed",
         "Screenshots: the desktop's question failed: Only the focused app is allowed; nothing is stored"},
        {"Allow, but the store keeps nothing",
         [&] {
             portal.failStoring(true);
             return portal.answerQuestion(portal.questions().size() - 1, 0);
         },
         "the desktop's permission store did not keep the answer",
         "Screenshots: the desktop's permission store did not keep the answer: the store cannot write"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        portal.setStore(Store::Nothing);
        portal.failStoring(false);
        make();
        const std::size_t questions = portal.questions().size();
        const std::size_t requests = portal.requests().size();
        const auto first = grab();
        ASSERT_TRUE(questionsReach(questions + 1));
        const auto held = grab();
        ASSERT_TRUE(row.end());
        ASSERT_TRUE(waitFor([&] { return first->delivered && held->delivered; }));
        EXPECT_EQ(first->grab.failure, "a newer capture took its place");
        EXPECT_EQ(held->grab.failure, row.failure);
        EXPECT_TRUE(log.mentions(row.line));
        EXPECT_EQ(portal.stored(), Store::Nothing);
        EXPECT_EQ(grabber->access(), Access::Open);
        // No request: with nothing stored the portal would put its own question, a second dialog.
        EXPECT_EQ(portal.requests().size(), requests);
        EXPECT_EQ(portal.questions().size(), questions + 1);

        // Nothing stored: the next grab asks again (a Deny, which the portal then keeps to).
        portal.failStoring(false);
        portal.answerAtOnce([](std::size_t) { return StandInPortal::Answer{2, {}}; });
        const auto later = grab();
        ASSERT_TRUE(questionsReach(questions + 2));
        EXPECT_EQ(grabber->access(), Access::Asking);
        ASSERT_TRUE(portal.answerQuestion(questions + 1, 1));
        ASSERT_TRUE(waitFor([&] { return later->delivered; }));
        EXPECT_EQ(later->grab.failure, kRefused);
        portal.answerAtOnce({});
    }
    EXPECT_EQ(portal.counts().mostAtOnce, 1);
}

TEST_F(PortalGrabber, WhileAnotherAccessDialogIsUpTheQuestionIsPutAgainUntilItCanBe) {
    ASSERT_TRUE(portal.offerShell(true));
    make();
    const auto shot = grab();
    ASSERT_TRUE(questionsReach(1));
    // gnome-shell shows one access dialog at a time (one whose caller has gone stays up).
    ASSERT_TRUE(portal.failQuestion(0, QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"),
                                    QStringLiteral("Already showing a system access dialog")));
    ASSERT_TRUE(questionsReach(2));
    ASSERT_TRUE(portal.failQuestion(1, QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"),
                                    QStringLiteral("Already showing a system access dialog")));
    ASSERT_TRUE(questionsReach(3));
    EXPECT_EQ(grabber->access(), Access::Asking);
    EXPECT_TRUE(portal.requests().empty());
    EXPECT_FALSE(shot->delivered);
    EXPECT_EQ(log.count("Screenshots: the desktop is showing another access dialog; Moxtrel asks once it has "
                        "gone"),
              1);
    ASSERT_TRUE(portal.answerQuestion(2, 0));
    ASSERT_TRUE(requestsReach(1));
    ASSERT_TRUE(portal.answer(0, {0, picture(kRed)}));
    ASSERT_TRUE(waitFor([&] { return shot->delivered; }));
    EXPECT_EQ(shot->colour(), kRed) << shot->grab.failure;
    EXPECT_EQ(portal.stored(), Store::Yes);
}

TEST_F(PortalGrabber, TheLaunchPutsTheQuestionOnlyOnGnomeWithNothingStoredAndTheFirstShotWaitsBehindIt) {
    struct Row {
        const char* desktop;
        bool shell;
        Store store;
        bool question;
        // What the launch's look reports when it is over, and how often it looked in the store before.
        Access reported;
        int lookups;
    };
    const Row rows[] = {
        // Asked, then the answer read back from the store.
        {"GNOME", true, Store::Nothing, true, Access::Open, 2},
        {"GNOME", true, Store::Yes, false, Access::Open, 1},
        {"GNOME", true, Store::No, false, Access::Refused, 1},
        {"GNOME", false, Store::Nothing, false, Access::Open, 1},
        {"GNOME", true, Store::Ask, false, Access::Open, 1},
        {"KDE", true, Store::Nothing, false, Access::Open, 0},
        {"sway", false, Store::Absent, false, Access::Open, 0},
    };
    portal.answerAtOnce([this](std::size_t) { return StandInPortal::Answer{0, picture(kRed)}; });
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.desktop) + " shell " + std::to_string(row.shell) + " store " +
                     std::to_string(static_cast<int>(row.store)));
        ASSERT_TRUE(portal.offerShell(row.shell));
        portal.setStore(row.store);
        make(on(row.desktop));
        const std::size_t questions = portal.questions().size();
        const std::size_t requests = portal.requests().size();
        const int lookups = portal.counts().lookups;
        std::vector<Access> reported;
        int lookupsWhenReported = -1;
        grabber->askPermission([&](Access access) {
            reported.push_back(access);
            lookupsWhenReported = portal.counts().lookups;
        });
        // The capture window's first shot, queued before the launch, comes right after it.
        const auto shot = grab();
        if (row.question) {
            ASSERT_TRUE(questionsReach(questions + 1));
            EXPECT_EQ(grabber->access(), Access::Asking);
            EXPECT_TRUE(reported.empty()) << "over before the worker answered";
            EXPECT_EQ(portal.requests().size(), requests);
            ASSERT_TRUE(portal.answerQuestion(questions, 0));
        }
        ASSERT_TRUE(waitFor([&] { return !reported.empty(); }));
        EXPECT_EQ(reported, std::vector<Access>{row.reported});
        // The report is the launch's own: on GNOME it comes after the launch looked in the store.
        EXPECT_EQ(lookupsWhenReported, lookups + row.lookups);
        ASSERT_TRUE(waitFor([&] { return shot->delivered; }));
        EXPECT_EQ(shot->colour(), kRed) << shot->grab.failure;
        EXPECT_EQ(portal.questions().size(), questions + (row.question ? 1 : 0));
        EXPECT_EQ(portal.requests().size(), requests + 1);
    }
    EXPECT_EQ(portal.counts().mostAtOnce, 1);
}

TEST_F(PortalGrabber, WhereThePortalPutsItsOwnQuestionTheRequestWaitsLongerThanThePlainLimit) {
    struct Row {
        bool shell;
        Store store;
    };
    // No gnome-shell dialog to put the question through; an "ask" stored (the portal asks every time).
    for (const Row row : {Row{false, Store::Nothing}, Row{true, Store::Ask}}) {
        SCOPED_TRACE(static_cast<int>(row.store));
        ASSERT_TRUE(portal.offerShell(row.shell));
        portal.setStore(row.store);
        make(on("GNOME"));
        const auto shot = grab();
        ASSERT_TRUE(waitFor([&] { return shot->delivered; }));
        EXPECT_EQ(shot->grab.failure, within(2));
        EXPECT_TRUE(portal.questions().empty());
    }
    EXPECT_EQ(
        log.count("Screenshots: gnome-shell's access dialog (org.gnome.Shell.Portal) is not on the bus; "
                  "the desktop portal asks itself, and only an answer within 25 s counts"),
        1);
}

TEST_F(PortalGrabber, WithoutAQuestionOfTheWorkersAResponseOtherThanZeroIsNoPictureNotARefusal) {
    struct Row {
        const char* desktop;
        bool shell;
        Store store;
        std::uint32_t code;
        bool refused;
    };
    const Row rows[] = {
        // KDE's portal answers 1 whenever it has no picture, and reads no stored "no".
        {"KDE", true, Store::Nothing, 1, false},
        {"KDE", true, Store::No, 1, false},
        {"sway", false, Store::Absent, 2, false},
        {"GNOME", true, Store::Yes, 2, false},
        // GNOME's portal keeps to a stored "no"; the Deny of its own question comes back as 2.
        {"GNOME", true, Store::No, 2, true},
        {"GNOME", false, Store::Nothing, 2, true},
        {"GNOME", true, Store::Ask, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.desktop) + " store " + std::to_string(static_cast<int>(row.store)) +
                     " response " + std::to_string(row.code));
        ASSERT_TRUE(portal.offerShell(row.shell));
        portal.setStore(row.store);
        portal.answerAtOnce([code = row.code](std::size_t) { return StandInPortal::Answer{code, {}}; });
        make(on(row.desktop));
        const auto shot = grab();
        ASSERT_TRUE(waitFor([&] { return shot->delivered; }));
        EXPECT_EQ(shot->grab.failure, row.refused ? kRefused
                                                  : "the desktop portal gave no screenshot (response " +
                                                        std::to_string(row.code) + ")");
        EXPECT_EQ(grabber->access(), row.refused ? Access::Refused : Access::Open);
        EXPECT_TRUE(portal.questions().empty());
    }
}

TEST_F(PortalGrabber, WhereThePortalDoesNotAskTheLimitHoldsWhatWaitsGoesNextAndTheLateAnswersFileIsRemoved) {
    struct Row {
        const char* desktop;
        Store store;
    };
    // A "yes" stored; sway without a store; KDE, whose portal never asks (here it never answers either).
    for (const Row row : {Row{"GNOME", Store::Yes}, Row{"sway", Store::Absent}, Row{"KDE", Store::Nothing}}) {
        SCOPED_TRACE(row.desktop);
        portal.setStore(row.store);
        make(on(row.desktop));
        const std::size_t index = portal.requests().size();
        const auto late = grab();
        ASSERT_TRUE(requestsReach(index + 1));
        const auto held = grab();
        ASSERT_TRUE(waitFor([&] { return late->delivered; }));
        EXPECT_EQ(late->grab.failure, within(1));
        // What waited goes next, under its own limit: nothing waits for ever.
        ASSERT_TRUE(requestsReach(index + 2));
        ASSERT_TRUE(portal.answer(index + 1, {0, picture(kRed)}));
        ASSERT_TRUE(waitFor([&] { return held->delivered; }));
        EXPECT_EQ(held->colour(), kRed) << held->grab.failure;
        EXPECT_TRUE(std::find(seen.begin(), seen.end(), Access::Asking) == seen.end());
        // The request is not closed, so its answer still comes; its file does not stay behind.
        EXPECT_EQ(portal.counts().closes, 0);
        const QString file = picture(kBlue, QStringLiteral("late.png"));
        ASSERT_TRUE(portal.answer(index, {0, file}));
        EXPECT_TRUE(waitFor([&] { return !QFile::exists(file); }));
    }
    EXPECT_TRUE(portal.questions().empty());
}

TEST_F(PortalGrabber, UnderKdeAMissingPicturesFolderIsMadeBeforeTheRequestWithOneLogLine) {
    const std::string root = files.path();
    struct Row {
        const char* desktop;
        std::string folder;
        bool made;
        std::string line;
    };
    const Row rows[] = {
        {"KDE", root + "/Pictures", true,
         "Screenshots: made the Pictures folder " + root + "/Pictures, where the KDE portal saves them"},
        {"KDE", root + "/gone/Pictures", false,
         "Screenshots: the Pictures folder " + root +
             "/gone/Pictures cannot be made (No such file or directory); the KDE portal saves its "
             "screenshots "
             "there"},
        // Only the KDE portal saves there.
        {"GNOME", root + "/Unused", false, ""},
    };
    portal.setStore(Store::Yes);
    portal.answerAtOnce([this](std::size_t) { return StandInPortal::Answer{0, picture(kRed)}; });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        Desktop desktop = on(row.desktop);
        desktop.pictures = QString::fromStdString(row.folder);
        make(desktop);
        for (int i = 0; i < 2; ++i) {
            const auto shot = grab();
            ASSERT_TRUE(waitFor([&] { return shot->delivered; }));
            EXPECT_TRUE(shot->grab.ok()) << shot->grab.failure;
        }
        struct stat info {};
        EXPECT_EQ(::stat(row.folder.c_str(), &info) == 0, row.made);
        if (row.made) {
            EXPECT_EQ(info.st_mode & 07777, 0700u);
        }
        if (!row.line.empty()) {
            EXPECT_EQ(log.count(row.line), 1);
        }
    }
    EXPECT_FALSE(log.mentions("Pictures folder " + root + "/Unused"));
}

TEST_F(PortalGrabber, ADecodeThatOutlastsTheLimitAfterTheAnswerKeepsItsImage) {
    portal.setStore(Store::Yes);
    make();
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
    make();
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
