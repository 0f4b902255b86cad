#include "tests/ui/UiEnvironment.h"
#include "tests/ui/UiFixture.h"

#include "engine/Globals.h"
#include "support/CUtilBridge.h"
#include "ui/LoginView.h"
#include "ui/SingleInstance.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

class LaunchTest : public UiTest {};

TEST_F(LaunchTest, WithoutRememberedSignInShowsTheLoginFormAndSendsNothing) {
    launch();
    EXPECT_EQ(delegate->currentView(), delegate->loginView());
    EXPECT_TRUE(
        waitFor([&] { return delegate->window()->focusWidget() == delegate->loginView()->emailText(); }));
    EXPECT_EQ(g_appDelegate.load(), delegate.get());
    EXPECT_NE(g_projects.load(), nullptr);
    EXPECT_TRUE(log.contains("Desktop Path ------ " + home.root() + "/Desktop"));
    EXPECT_TRUE(delegate->debugFile().empty());
    settle();
    EXPECT_EQ(requestsTo("/api2/"), 0);
    // The link is prepared once the launch has returned.
    EXPECT_TRUE(waitFor([&] { return delegate->loginView()->createAccountLink()->text().contains("href"); }));
}

TEST_F(LaunchTest, FindsTheDebugMarkerInTheXdgDesktopFolder) {
    const std::string desktop = home.root() + "/Schreibtisch";
    std::filesystem::create_directories(desktop);
    std::filesystem::create_directories(home.configHome());
    writeBytes(home.configHome() + "/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                                      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    writeBytes(desktop + "/ksdebug.txt", "");
    launch();
    EXPECT_TRUE(log.contains("Desktop Path ------ " + desktop));
    EXPECT_EQ(delegate->debugFile(), desktop + "/ksdebug.txt");
}

TEST_F(LaunchTest, TheThreeWebLinksAndTheRegistrationLinkOpenTheSitePages) {
    launch();
    UiEnvironment::clearOpenedUrls();
    delegate->goKestrave();
    delegate->goMyAccount();
    delegate->onRegister();
    QLabel* link = delegate->loginView()->createAccountLink();
    ASSERT_TRUE(waitFor([&] { return link->text().contains("href"); }));
    emit link->linkActivated(LoginView::registrationPage().toString());
    const std::string base = server.baseUrl();
    const std::vector<QUrl> expected = {QUrl(QString::fromStdString(base)),
                                        QUrl(QString::fromStdString(base + "myaccount")),
                                        QUrl(QString::fromStdString(base + "jobseekers/stepone")),
                                        QUrl(QString::fromStdString(base + "jobseekers/stepone"))};
    EXPECT_EQ(UiEnvironment::openedUrls(), expected);

    // The link's text: the words and the page; clickable.
    const QString html = link->text();
    EXPECT_TRUE(html.contains(">Create New Account?</a>")) << html.toStdString();
    EXPECT_TRUE(html.contains(QString::fromStdString("href=\"" + base + "jobseekers/stepone\"")));
    EXPECT_TRUE(link->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    EXPECT_TRUE(link->textInteractionFlags() & Qt::TextSelectableByMouse);

    // As drawn: blue glyphs with one blue line under them, whatever the style sheet or palette does.
    const QImage shot = link->grab().toImage();
    const auto blue = [&](int x, int y) {
        const QColor c = shot.pixelColor(x, y);
        return c.blue() >= 160 && c.red() <= 100 && c.green() <= 100;
    };
    int left = shot.width(), right = -1, widestRun = 0;
    for (int y = 0; y < shot.height(); ++y) {
        int run = 0;
        for (int x = 0; x < shot.width(); ++x) {
            run = blue(x, y) ? run + 1 : 0;
            widestRun = std::max(widestRun, run);
            if (blue(x, y))
                left = std::min(left, x), right = std::max(right, x);
        }
    }
    ASSERT_GT(right, left) << "no blue in the drawn link";
    EXPECT_GE(widestRun, (right - left + 1) * 9 / 10) << "no underline across the link";
}

TEST_F(LaunchTest, ClosingHidesTheWindowAndASecondLaunchShowsIt) {
    launch();
    signIn();
    clickWorkButton();
    SingleInstance first(QString::fromStdString(home.root() + "/instance"));
    ASSERT_TRUE(first.becomePrimary());
    QObject::connect(&first, &SingleInstance::activationRequested, delegate.get(), &AppDelegate::showWindow);

    EXPECT_FALSE(delegate->window()->close());
    EXPECT_TRUE(waitFor([&] { return !delegate->window()->isVisible(); }));
    // The session goes on behind the hidden window.
    const auto before = g_app.load()->secondsToday.load();
    EXPECT_TRUE(waitFor([&] { return g_app.load()->secondsToday.load() > before; }));

    SingleInstance second(first.path());
    EXPECT_FALSE(second.becomePrimary());
    EXPECT_TRUE(waitFor([&] { return delegate->window()->isVisible(); }));
    EXPECT_EQ(delegate->currentView(), delegate->mainView());
    EXPECT_EQ(text(delegate->workButton()), "Stop Work");
}

// As the session manager asks at log-out: the client terminates although its window refuses to close.
TEST_F(LaunchTest, AQuitRequestToTheApplicationTerminatesWithTheWindowShown) {
    launch();
    ASSERT_TRUE(delegate->window()->isVisible());
    QEvent request(QEvent::Quit);
    EXPECT_TRUE(QCoreApplication::sendEvent(QCoreApplication::instance(), &request));
    EXPECT_EQ(log.count("Terminated"), 1);
    EXPECT_TRUE(std::filesystem::exists(dayFile()));
}

TEST_F(LaunchTest, TerminatingLogsAndSavesTheDayOnce) {
    launch();
    g_app.load()->secondsToday = 4242;
    delegate->applicationShouldTerminate();
    delegate->applicationShouldTerminate();
    EXPECT_EQ(log.count("Terminated"), 1);
    ASSERT_TRUE(std::filesystem::exists(dayFile()));
    EXPECT_EQ(CUtilBridge::readFile(dayFile()).substr(0, 5), "4242:");
}

} // namespace
