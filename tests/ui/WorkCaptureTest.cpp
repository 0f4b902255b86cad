// The screen is taken only while the worker works: a timed capture that waits
// for its screen (behind the desktop's question, or behind a request on its
// way) when work stops, is suspended or goes on. The client is wired as main
// wires it, with GNOME's question and portal played by the scripted stand-in.
#include "tests/ui/PortalClientTest.h"

#include "engine/Globals.h"
#include "tests/common/ServiceThread.h"
#include "tests/ui/UiEnvironment.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <atomic>
#include <ostream>

namespace {

using namespace std::chrono_literals;
using Store = StandInPortal::Store;

constexpr const char* kCaptureName = "12_34_1400000000_600";

// The one line of a dropped capture, with what ended the work.
std::string dropped(const std::string& endedBy) {
    return "Screen capture dropped: work stopped before its screen could be taken (" + endedBy +
           "); nothing is stored for it";
}
int droppedLines(const LogCapture& log) {
    return log.mentionCount("Screen capture dropped: work stopped before its screen could be taken");
}

// The engine's own tick on the service thread; `suspends`: the one that raises the idle count to 600;
// `due`: a capture falls due in it. Returns once the capture step it posts has run too, with the name
// the capture was given (empty: none fell due).
std::string engineTick(AppDelegate& delegate, bool suspends, bool due) {
    CMXApp* app = g_app.load();
    std::string name;
    onService(*app, [&] {
        if (due)
            app->nextCaptureAt = app->secondsToday + 1;
        delegate.setIdleDuration(suspends ? 599 : 0);
        app->handleTimer(CMXApp::kWorkTimerId);
        name = due ? app->captureName : std::string();
    });
    onService(*app, [] {});
    return name;
}

// The credit of a capture due in the suspending tick: the idle count was 599 when it fell due.
std::string suspendedCredit() {
    CMXApp* app = g_app.load();
    std::int64_t interval = 0;
    onService(*app, [&] { interval = app->captureInterval; });
    return "_" + std::to_string(interval + 300 - 599);
}

class WorkCapture : public PortalClientTest {
protected:
    // Under GNOME, with limits no test step reaches; signed in.
    void launchSignedIn() {
        ASSERT_TRUE(portal.ok());
        ASSERT_NO_FATAL_FAILURE(launchWith(
            bus.address(), PortalScreenGrabber::Desktop{.names = QStringLiteral("GNOME"),
                                                        .pictures = QString::fromStdString(files.path()),
                                                        .limit = 60s,
                                                        .portalQuestionLimit = 60s}));
        signIn();
    }
    // What the timed capture is stored under (set once the capture window's first shot is done with).
    void nameTheCapture() {
        CMXApp* app = g_app.load();
        onService(*app, [app] { app->captureName = kCaptureName; });
    }
    QString picture(const QString& name) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = QDir(QString::fromStdString(files.path())).filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // The capture's activity log is written once its image is stored (the upload may take both away soon
    // after).
    bool stored(const std::string& name = kCaptureName) {
        return log.mentions(std::string("Creating logs file : ------- ") + dataFolder() + "/logs/" + name);
    }
    bool anyStored() { return log.mentions("Creating logs file : "); }
};

enum class Wait { LaunchQuestion, OwnQuestion, Request, PortalQuestion };
enum class Then { Stopped, Suspended, StoppedAndStartedAgain, SignedOut, Quit, Working };
struct Row {
    const char* name;
    Wait wait;
    Then then;
    bool taken;
};
const Row kRows[] = {
    {"LaunchQuestionStopped", Wait::LaunchQuestion, Then::Stopped, false},
    {"LaunchQuestionSuspended", Wait::LaunchQuestion, Then::Suspended, false},
    {"LaunchQuestionStoppedAndStartedAgain", Wait::LaunchQuestion, Then::StoppedAndStartedAgain, false},
    {"LaunchQuestionSignedOut", Wait::LaunchQuestion, Then::SignedOut, false},
    {"LaunchQuestionQuit", Wait::LaunchQuestion, Then::Quit, false},
    {"LaunchQuestionWorking", Wait::LaunchQuestion, Then::Working, true},
    {"OwnQuestionStopped", Wait::OwnQuestion, Then::Stopped, false},
    {"OwnQuestionSuspended", Wait::OwnQuestion, Then::Suspended, false},
    {"OwnQuestionWorking", Wait::OwnQuestion, Then::Working, true},
    // The desktop took the screen when the request reached it, while the worker worked.
    {"RequestStopped", Wait::Request, Then::Stopped, true},
    {"RequestSuspended", Wait::Request, Then::Suspended, true},
    {"RequestSignedOut", Wait::Request, Then::SignedOut, true},
    {"RequestWorking", Wait::Request, Then::Working, true},
    // The portal puts its own question ("ask" stored) and takes the screen at the answer.
    {"PortalQuestionStopped", Wait::PortalQuestion, Then::Stopped, false},
    {"PortalQuestionSuspended", Wait::PortalQuestion, Then::Suspended, false},
    {"PortalQuestionSignedOut", Wait::PortalQuestion, Then::SignedOut, false},
    {"PortalQuestionWorking", Wait::PortalQuestion, Then::Working, true},
};

const char* endedBy(Then then) {
    switch (then) {
    case Then::Stopped:
    case Then::StoppedAndStartedAgain:
        return "Stop Work";
    case Then::Suspended:
        return "the idle limit";
    case Then::SignedOut:
        return "sign-out";
    case Then::Quit:
        return "quit";
    case Then::Working:
        break;
    }
    return "";
}

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class AWaitingScreen : public WorkCapture, public ::testing::WithParamInterface<Row> {};

// Behind the launch's question, behind the capture's own question, or behind a request on its way,
// when work stops, is suspended, stops and starts again, the worker signs out, the client quits, or work
// goes on.
TEST_P(AWaitingScreen, IsTakenOnlyIfWorkGoesOnOrItsRequestHadGone) {
    const Row& row = GetParam();
    ASSERT_TRUE(portal.offerShell(true));
    portal.setStore(row.wait == Wait::LaunchQuestion   ? Store::Nothing
                    : row.wait == Wait::PortalQuestion ? Store::Ask
                                                       : Store::Yes);
    ASSERT_NO_FATAL_FAILURE(launchSignedIn());
    if (row.wait == Wait::LaunchQuestion) {
        ASSERT_TRUE(waitFor([&] { return portal.questions().size() == 1; }));
    } else if (row.wait == Wait::PortalQuestion) {
        // The capture window's first shot goes at launch; the worker allows it in the portal's dialog.
        ASSERT_TRUE(waitFor([&] { return portal.requests().size() == 1; }));
        const QString launchShot = picture(QStringLiteral("launch.png"));
        ASSERT_TRUE(portal.answer(0, {0, launchShot}));
        ASSERT_TRUE(waitFor([&] { return !QFile::exists(launchShot); }));
    } else {
        // The capture window's first shot goes at launch; the portal gives it nothing.
        ASSERT_TRUE(waitFor([&] { return portal.requests().size() == 1; }));
        ASSERT_TRUE(portal.answer(0, {2, {}}));
        ASSERT_TRUE(
            waitFor([&] { return log.mentions("the desktop portal gave no screenshot (response 2)"); }));
    }
    nameTheCapture();
    if (row.wait == Wait::OwnQuestion)
        portal.setStore(Store::Nothing);
    const std::size_t requests = portal.requests().size();
    const std::size_t questions = portal.questions().size();

    clickWorkButton();
    ASSERT_TRUE(delegate->onWorkSession());
    capture->grabScreenShot();
    switch (row.wait) {
    case Wait::LaunchQuestion:
        // It waits behind the launch's question, in the capture window's first shot's place.
        ASSERT_TRUE(waitFor([&] { return log.mentions("a newer capture took its place"); }));
        break;
    case Wait::OwnQuestion:
        ASSERT_TRUE(waitFor([&] { return portal.questions().size() == questions + 1; }));
        break;
    case Wait::Request:
    case Wait::PortalQuestion:
        ASSERT_TRUE(waitFor([&] { return portal.requests().size() == requests + 1; }));
        break;
    }

    switch (row.then) {
    case Then::Stopped:
        clickWorkButton();
        break;
    case Then::Suspended:
        engineTick(*delegate, true, false);
        ASSERT_TRUE(waitFor([&] { return delegate->onIdle(); }));
        break;
    case Then::StoppedAndStartedAgain:
        clickWorkButton();
        clickWorkButton();
        ASSERT_TRUE(delegate->onWorkSession());
        break;
    case Then::SignedOut:
        // The session goes on without the worker who was signed in.
        delegate->onSignOut();
        ASSERT_TRUE(delegate->onWorkSession());
        break;
    case Then::Quit:
        delegate->applicationShouldTerminate();
        break;
    case Then::Working:
        break;
    }
    settle();

    // The worker answers; every request from now on is answered with a picture.
    portal.answerAtOnce([this](std::size_t index) {
        return StandInPortal::Answer{0, picture(QStringLiteral("%1.png").arg(index))};
    });
    const bool sent = row.wait == Wait::Request || row.wait == Wait::PortalQuestion;
    const QString held = picture(QStringLiteral("held.png"));
    if (sent)
        ASSERT_TRUE(portal.answer(requests, {0, held}));
    else
        ASSERT_TRUE(portal.answerQuestion(portal.questions().size() - 1, 0));

    if (row.taken) {
        ASSERT_TRUE(waitFor([&] { return stored(); })) << ::testing::PrintToString(log.texts());
        EXPECT_EQ(droppedLines(log), 0);
    } else if (sent) {
        // The portal took the screen at the answer, once work had stopped: its file goes unread.
        ASSERT_TRUE(waitFor([&] { return log.count(dropped(endedBy(row.then))) == 1; }))
            << ::testing::PrintToString(log.texts());
        settle();
        EXPECT_FALSE(QFile::exists(held));
        EXPECT_FALSE(stored());
    } else {
        // The question's answer still counts, but nothing is asked of the portal for the capture.
        ASSERT_TRUE(waitFor([&] { return portal.stored() == Store::Yes; }));
        settle();
        EXPECT_FALSE(waitFor([&] { return portal.requests().size() > requests; }, 500));
        EXPECT_FALSE(stored());
        EXPECT_EQ(log.count(dropped(endedBy(row.then))), 1) << ::testing::PrintToString(log.texts());
    }
    EXPECT_EQ(droppedLines(log), row.taken ? 0 : 1);
    EXPECT_EQ(portal.requests().size(), requests + (row.taken || sent ? 1 : 0));
    EXPECT_EQ(portal.counts().mostAtOnce, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, AWaitingScreen, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

namespace {

// The capture window's shot at launch waits behind the launch's question while a capture falls due and is
// dropped; when the worker then allows, its screen may be taken, but nothing is stored for it.
struct LaunchRow {
    const char* name;
    // The capture falls due in the tick that suspends the session (else Stop Work comes between that tick
    // and the GUI thread's turn).
    bool suspends;
    const char* endedBy;
};
const LaunchRow kLaunchRows[] = {
    {"DueInTheSuspendingTick", true, "the idle limit"},
    {"StopWorkBeforeTheGuiThreadsTurn", false, "Stop Work"},
};

void PrintTo(const LaunchRow& row, std::ostream* out) {
    *out << row.name;
}

class TheLaunchShot : public WorkCapture, public ::testing::WithParamInterface<LaunchRow> {};

TEST_P(TheLaunchShot, StoresNothingUnderTheNameOfACaptureDroppedBehindItsQuestion) {
    const LaunchRow& row = GetParam();
    ASSERT_TRUE(portal.offerShell(true));
    portal.setStore(Store::Nothing);
    ASSERT_NO_FATAL_FAILURE(launchSignedIn());
    ASSERT_TRUE(waitFor([&] { return portal.questions().size() == 1; }));
    clickWorkButton();
    ASSERT_TRUE(delegate->onWorkSession());

    const std::string name = engineTick(*delegate, row.suspends, true);
    ASSERT_FALSE(name.empty()) << ::testing::PrintToString(log.texts());
    if (row.suspends) {
        ASSERT_TRUE(delegate->onIdle());
        settle();
        clickWorkButton();
    } else {
        // Stop Work lands before the GUI thread runs the capture the tick asked for.
        clickWorkButton();
        settle();
    }
    ASSERT_FALSE(delegate->onWorkSession());
    ASSERT_TRUE(waitFor([&] { return log.count(dropped(row.endedBy)) == 1; }))
        << ::testing::PrintToString(log.texts());

    // Allow: the launch shot's screen may be taken now, and is stored nowhere.
    std::atomic<bool> answered{false};
    const QString launchShot = QDir(QString::fromStdString(files.path())).filePath(QStringLiteral("0.png"));
    portal.answerAtOnce([&](std::size_t index) {
        StandInPortal::Answer answer{0, picture(QStringLiteral("%1.png").arg(index))};
        answered = true;
        return answer;
    });
    ASSERT_TRUE(portal.answerQuestion(0, 0));
    ASSERT_TRUE(waitFor([&] { return portal.stored() == Store::Yes; }));
    // The grabber has read the launch shot's file once it is gone.
    ASSERT_TRUE(waitFor([&] { return answered && !QFile::exists(launchShot); }));
    settle();
    EXPECT_FALSE(waitFor([&] { return anyStored(); }, 500)) << ::testing::PrintToString(log.texts());
    EXPECT_EQ(droppedLines(log), 1);
    EXPECT_EQ(portal.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, TheLaunchShot, ::testing::ValuesIn(kLaunchRows),
                         [](const ::testing::TestParamInfo<LaunchRow>& info) {
                             return std::string(info.param.name);
                         });

// The capture that falls due in the tick that suspends the session belongs to the work that was going on:
// where its screen comes without a question it is taken and stored with its credit.
TEST_F(WorkCapture, DueInTheSuspendingTickIsStoredWithItsCreditWhereThePortalDoesNotAsk) {
    ASSERT_TRUE(portal.offerShell(true));
    portal.setStore(Store::Yes);
    ASSERT_NO_FATAL_FAILURE(launchSignedIn());
    ASSERT_TRUE(waitFor([&] { return portal.requests().size() == 1; }));
    ASSERT_TRUE(portal.answer(0, {2, {}}));
    portal.answerAtOnce([this](std::size_t index) {
        return StandInPortal::Answer{0, picture(QStringLiteral("%1.png").arg(index))};
    });
    clickWorkButton();
    const std::string credit = suspendedCredit();
    const std::string name = engineTick(*delegate, true, true);
    ASSERT_TRUE(delegate->onIdle());
    ASSERT_TRUE(name.ends_with(credit)) << name;
    ASSERT_TRUE(waitFor([&] { return stored(name); })) << ::testing::PrintToString(log.texts());
    EXPECT_EQ(droppedLines(log), 0);
    EXPECT_EQ(portal.requests().size(), 2u);
}

// The same on X11, where the screen is the root window's.
class X11WorkCapture : public UiTest {
protected:
    void SetUp() override {
        capture = std::make_unique<SOGController>([] { return g_app.load(); }, UiEnvironment::display());
        beforeLaunch = [this](AppDelegate& client) {
            client.setScreenGrab(capture.get());
            capture->awakeFromNib();
        };
        launch();
        signIn();
    }
    ~X11WorkCapture() override {
        delegate.reset();
        capture.reset();
    }
    std::unique_ptr<SOGController> capture;
};

TEST_F(X11WorkCapture, DueInTheSuspendingTickIsStoredWithItsCredit) {
    clickWorkButton();
    const std::string credit = suspendedCredit();
    const std::string name = engineTick(*delegate, true, true);
    ASSERT_TRUE(delegate->onIdle());
    ASSERT_TRUE(name.ends_with(credit)) << name;
    ASSERT_TRUE(waitFor([&] {
        return log.mentions(std::string("Creating logs file : ------- ") + dataFolder() + "/logs/" + name);
    })) << ::testing::PrintToString(log.texts());
    EXPECT_EQ(droppedLines(log), 0);
}

} // namespace
