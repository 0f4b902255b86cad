// The window's line about screenshots, with the client wired as main wires it
// and GNOME's question put through a scripted stand-in of gnome-shell's dialog
// and portal: asked at launch over the sign-in form, refused in the signed-in
// window, gone once captures work again; under KDE a portal without a picture
// is no refusal.
#include "tests/ui/PortalClientTest.h"
#include "tests/ui/UiEnvironment.h"

#include "capture/PortalScreenGrabber.h"
#include "capture/SOGController.h"
#include "engine/Globals.h"
#include "tests/capture/StandInPortal.h"
#include "tests/common/x11/DBusSession.h"
#include "ui/LoginView.h"
#include "ui/MXListView.h"
#include "ui/ScreenshotAccessLine.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMainWindow>

namespace {

using namespace std::chrono_literals;
using Store = StandInPortal::Store;

const std::string kRefusedNotice =
    "Screenshots cannot be taken on this desktop: the desktop refused the screenshot";

class ScreenshotLine : public PortalClientTest {
protected:
    void launchOn(const std::string& busAddress, const char* desktop = "GNOME") {
        launchWith(busAddress, PortalScreenGrabber::Desktop{.names = QString::fromLatin1(desktop),
                                                            .pictures = QString::fromStdString(files.path()),
                                                            .limit = 300ms});
    }
    QString picture() {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = QDir(QString::fromStdString(files.path())).filePath(QStringLiteral("shot.png"));
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // Each request answered at once with a fresh picture (the grabber removes each it reads).
    void answerEveryRequest() {
        portal.answerAtOnce([this](std::size_t) { return StandInPortal::Answer{0, picture()}; });
    }
    QLabel* line() const { return delegate->screenshotAccessText(); }
    bool lineReads(const char* expected) {
        return waitFor([&] { return line()->isVisibleTo(delegate->window()) && text(line()) == expected; });
    }
    bool lineGone() {
        return waitFor([&] { return !line()->isVisibleTo(delegate->window()); });
    }
    static QString readAloud(QWidget* widget) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
        return node ? node->text(QAccessible::Name) : QString();
    }
};

TEST_F(ScreenshotLine, TheQuestionIsPutOnceAtLaunchAndTheLineShowsOverWhicheverViewIsUp) {
    ASSERT_TRUE(portal.ok());
    ASSERT_TRUE(portal.offerShell(true));
    launchOn(bus.address());
    ASSERT_TRUE(waitFor([&] { return portal.questions().size() == 1; }));
    ASSERT_EQ(delegate->currentView(), delegate->loginView());
    ASSERT_TRUE(lineReads(ScreenshotAccessLine::kAsking));
    EXPECT_EQ(readAloud(line()), ScreenshotAccessLine::kAsking);

    // The worker signs in first, well past the request's limit; the question stays open, and the
    // capture window's first shot neither puts it a second time nor goes to the portal.
    signIn();
    EXPECT_FALSE(waitFor(
        [&] { return !portal.requests().empty() || text(line()) != ScreenshotAccessLine::kAsking; }, 1000));
    EXPECT_TRUE(lineReads(ScreenshotAccessLine::kAsking));
    EXPECT_EQ(portal.questions().size(), 1u);
    EXPECT_TRUE(portal.requests().empty());

    // Allow: "yes" is stored, the line goes, and the first shot is taken after the answer.
    answerEveryRequest();
    ASSERT_TRUE(portal.answerQuestion(0, 0));
    EXPECT_TRUE(lineGone());
    EXPECT_TRUE(waitFor([&] { return portal.requests().size() == 1; }));
    // The grabber read the portal's file and removed it.
    EXPECT_TRUE(waitFor(
        [&] { return !QFile::exists(QDir(QString::fromStdString(files.path())).filePath("shot.png")); }));
    EXPECT_EQ(portal.stored(), Store::Yes);
    EXPECT_EQ(portal.counts().mostAtOnce, 1);
    EXPECT_FALSE(log.mentions("Screen capture skipped"));
    EXPECT_TRUE(notifications() == std::vector<std::string>{"Successfully logged in!"});
}

TEST_F(ScreenshotLine, ADenyShowsTheRefusalInTheSignedInWindowUntilCapturesWorkAgain) {
    ASSERT_TRUE(portal.ok());
    ASSERT_TRUE(portal.offerShell(true));
    // GNOME's portal refuses every request at once while "no" is stored.
    portal.answerAtOnce([](std::size_t) { return StandInPortal::Answer{2, {}}; });
    launchOn(bus.address());
    ASSERT_TRUE(waitFor([&] { return portal.questions().size() == 1; }));
    ASSERT_TRUE(portal.answerQuestion(0, 1));
    ASSERT_TRUE(lineReads(ScreenshotAccessLine::kRefused));
    // The line follows the answer at once; the store has it once its call has come.
    EXPECT_TRUE(waitFor([&] { return portal.stored() == Store::No; }));
    // The capture window's first shot, held behind the question, is refused by the portal.
    ASSERT_TRUE(waitFor([&] { return log.mentions("Screen capture skipped: the desktop refused"); }));
    signIn();
    ASSERT_EQ(delegate->currentView(), delegate->mainView());
    // Timed captures come while the worker works.
    clickWorkButton();
    EXPECT_TRUE(lineReads(ScreenshotAccessLine::kRefused));
    EXPECT_EQ(readAloud(line()), ScreenshotAccessLine::kRefused);
    // One notice for the refusal, however many captures it skips.
    capture->grabScreenShot();
    EXPECT_TRUE(
        waitFor([&] { return log.mentionCount("Screen capture skipped: the desktop refused") >= 2; }));
    EXPECT_EQ(notifications(), (std::vector<std::string>{kRefusedNotice, "Successfully logged in!"}));
    EXPECT_EQ(portal.questions().size(), 1u);

    // The longest line still leaves the small window's controls and a few table rows room.
    QMainWindow* window = delegate->window();
    const QSize small(640, 480);
    window->resize(small);
    ASSERT_TRUE(waitFor([&] { return window->size() == small; }));
    QCoreApplication::processEvents();
    const QRect area = window->rect();
    for (QWidget* w : std::vector<QWidget*>{line(), delegate->connectStatusText(), delegate->refreshButton(),
                                            delegate->workButton()}) {
        const QRect at(w->mapTo(window, QPoint(0, 0)), w->size());
        EXPECT_TRUE(area.contains(at)) << w->objectName().toStdString();
    }
    EXPECT_GE(delegate->projectListView()->height(),
              3 * delegate->projectListView()->verticalHeader()->defaultSectionSize());

    // Allowed again in the store: the next capture works and the line goes.
    portal.setStore(Store::Yes);
    answerEveryRequest();
    capture->grabScreenShot();
    EXPECT_TRUE(lineGone());
}

TEST_F(ScreenshotLine, UnderKdeAPortalThatGivesNoPictureIsNoRefusal) {
    ASSERT_TRUE(portal.ok());
    ASSERT_TRUE(portal.offerShell(true));
    // KDE's portal answers 1 when it has no picture; it never asks.
    portal.answerAtOnce([](std::size_t) { return StandInPortal::Answer{1, {}}; });
    launchOn(bus.address(), "KDE");
    ASSERT_TRUE(waitFor([&] {
        return log.mentions("Screen capture skipped: the desktop portal gave no screenshot (response 1)");
    }));
    signIn();
    clickWorkButton();
    capture->grabScreenShot();
    EXPECT_TRUE(waitFor([&] { return log.mentionCount("gave no screenshot (response 1)") == 2; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(line()->isVisibleTo(delegate->window())) << text(line()).toStdString();
    EXPECT_TRUE(portal.questions().empty());
    EXPECT_EQ(
        notifications(),
        (std::vector<std::string>{
            "Screenshots cannot be taken on this desktop: the desktop portal gave no screenshot (response 1)",
            "Successfully logged in!"}));
}

TEST_F(ScreenshotLine, WithoutAPortalTheLineSaysThatNothingTakesThem) {
    DBusSession bare;
    launchOn(bare.address());
    EXPECT_TRUE(lineReads(ScreenshotAccessLine::kUnavailable));
    EXPECT_EQ(readAloud(line()), ScreenshotAccessLine::kUnavailable);
}

} // namespace
