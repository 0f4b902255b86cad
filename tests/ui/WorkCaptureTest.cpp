// The screen is taken only while the worker works: a timed capture that waits
// for its screen (behind the desktop's question, or behind a request on its
// way) when work stops, is suspended or goes on. The client is wired as main
// wires it, with GNOME's question and portal played by the scripted stand-in.
#include "tests/ui/PortalClientTest.h"

#include "engine/Globals.h"
#include "tests/common/ServiceThread.h"

#include <QDir>
#include <QImage>

#include <ostream>

namespace {

using namespace std::chrono_literals;
using Store = StandInPortal::Store;

constexpr const char* kCaptureName = "12_34_1400000000_600";
constexpr const char* kDropped =
    "Screen capture dropped: work stopped before its screen could be taken; nothing is stored for it";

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
    // The engine's own suspension: the tick that raises the idle count to 600.
    void suspend() {
        CMXApp* app = g_app.load();
        onService(*app, [&] {
            delegate->setIdleDuration(599);
            app->handleTimer(CMXApp::kWorkTimerId);
        });
        ASSERT_TRUE(waitFor([&] { return delegate->onIdle(); }));
    }
    // The capture's activity log is written once its image is stored (the upload may take both away soon
    // after).
    bool stored() {
        return log.mentions(std::string("Creating logs file : ------- ") + dataFolder() + "/logs/" +
                            kCaptureName);
    }
};

enum class Wait { LaunchQuestion, OwnQuestion, Request };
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
};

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
    portal.setStore(row.wait == Wait::LaunchQuestion ? Store::Nothing : Store::Yes);
    ASSERT_NO_FATAL_FAILURE(launchSignedIn());
    if (row.wait == Wait::LaunchQuestion) {
        ASSERT_TRUE(waitFor([&] { return portal.questions().size() == 1; }));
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
        ASSERT_TRUE(waitFor([&] { return portal.requests().size() == requests + 1; }));
        break;
    }

    switch (row.then) {
    case Then::Stopped:
        clickWorkButton();
        break;
    case Then::Suspended:
        ASSERT_NO_FATAL_FAILURE(suspend());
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
    if (row.wait == Wait::Request)
        ASSERT_TRUE(portal.answer(requests, {0, picture(QStringLiteral("held.png"))}));
    else
        ASSERT_TRUE(portal.answerQuestion(portal.questions().size() - 1, 0));

    if (row.taken) {
        ASSERT_TRUE(waitFor([&] { return stored(); })) << ::testing::PrintToString(log.texts());
        EXPECT_EQ(log.count(kDropped), 0);
    } else {
        // The question's answer still counts, but nothing is asked of the portal for the capture.
        ASSERT_TRUE(waitFor([&] { return portal.stored() == Store::Yes; }));
        settle();
        EXPECT_FALSE(waitFor([&] { return portal.requests().size() > requests; }, 500));
        EXPECT_FALSE(stored());
        EXPECT_EQ(log.count(kDropped), 1) << ::testing::PrintToString(log.texts());
    }
    EXPECT_EQ(portal.requests().size(), requests + (row.taken ? 1 : 0));
    EXPECT_EQ(portal.counts().mostAtOnce, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, AWaitingScreen, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
