// The badge in the system tray when the desktop has one (trayer, an XEmbed
// tray host) and in the window title alone when it has none.
#include "tests/ui/UiEnvironment.h"
#include "tests/ui/UiFixture.h"

#include "bridge/CAppBridge.h"
#include "engine/Globals.h"

#include <QLabel>
#include <QMainWindow>
#include <QRegularExpression>
#include <QSystemTrayIcon>

#include <memory>

namespace {

bool hasBadge(const QString& title) {
    static const QRegularExpression badge(QString::fromUtf8("^Moxtrel — \\d\\d:\\d\\d:\\d\\d$"));
    return badge.match(title).hasMatch();
}

class TrayTest : public UiTest {
protected:
    void TearDown() override {
        delegate.reset();
        // The next test finds the display without a tray, as it was.
        tray.reset();
        EXPECT_TRUE(waitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
    }
    void startTray() {
        tray = std::make_unique<ChildProcess>(std::vector<std::string>{"trayer"}, UiEnvironment::display());
        ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
            << "trayer did not start";
    }
    // Starts work and waits for the first tick's badge in the title.
    void work() {
        clickWorkButton();
        ASSERT_TRUE(waitFor([&] { return hasBadge(delegate->window()->windowTitle()); }))
            << delegate->window()->windowTitle().toStdString();
    }
    // Stops work; the badge keeps its last text until the next count shown
    // outside a session, which removes it.
    void stopWorkAndShowTheCount() {
        clickWorkButton();
        ASSERT_TRUE(waitFor([&] { return text(delegate->statusText()) == "Not Working"; }));
        settle();
        EXPECT_TRUE(hasBadge(delegate->window()->windowTitle()));
        g_appBridge.load()->updateWorkedToday(g_app.load()->secondsToday.load());
    }

    std::unique_ptr<ChildProcess> tray;
};

TEST_F(TrayTest, WithATrayTheIconCarriesTheBadgeDuringASessionOnly) {
    startTray();
    launch();
    QSystemTrayIcon* icon = delegate->trayIcon();
    EXPECT_TRUE(icon->isVisible());
    // Embedded by the host: it has a place on the screen.
    EXPECT_TRUE(waitFor([&] { return icon->geometry().isValid(); }));
    EXPECT_EQ(icon->toolTip(), "Moxtrel");
    signIn();

    work();
    EXPECT_TRUE(waitFor([&] { return hasBadge(icon->toolTip()); })) << icon->toolTip().toStdString();
    EXPECT_EQ(icon->toolTip(), delegate->window()->windowTitle());

    stopWorkAndShowTheCount();
    EXPECT_TRUE(waitFor([&] { return icon->toolTip() == "Moxtrel"; })) << icon->toolTip().toStdString();
    EXPECT_EQ(delegate->window()->windowTitle(), "Moxtrel");
}

TEST_F(TrayTest, WithoutATrayTheWindowTitleAloneCarriesTheBadge) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    launch();
    // Nothing embedded it: it has no place on the screen.
    EXPECT_FALSE(delegate->trayIcon()->geometry().isValid());
    signIn();
    work();
    EXPECT_EQ(delegate->trayIcon()->toolTip(), delegate->window()->windowTitle());
    EXPECT_TRUE(delegate->window()->isVisible());
    stopWorkAndShowTheCount();
    EXPECT_TRUE(waitFor([&] { return delegate->window()->windowTitle() == "Moxtrel"; }))
        << delegate->window()->windowTitle().toStdString();
}

TEST_F(TrayTest, HiddenWithATrayOnlyTheTooltipCountsAndTheTitleCatchesUpWhenShown) {
    startTray();
    launch();
    signIn();
    work();
    QSystemTrayIcon* icon = delegate->trayIcon();
    delegate->window()->close();
    const QString titleWhenHidden = delegate->window()->windowTitle();
    // The tooltip moves on while the title waits.
    EXPECT_TRUE(waitFor([&] { return hasBadge(icon->toolTip()) && icon->toolTip() != titleWhenHidden; }));
    EXPECT_EQ(delegate->window()->windowTitle(), titleWhenHidden);
    delegate->showWindow();
    EXPECT_TRUE(waitFor([&] { return delegate->window()->windowTitle() == icon->toolTip(); }));
}

TEST_F(TrayTest, ATrayStartedLaterShowsTheIconAndClosingWithoutOneSaysSoOnce) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    launch();
    QSystemTrayIcon* icon = delegate->trayIcon();
    // The icon by its theme name, with pixmaps for hosts that do not look names up.
    EXPECT_EQ(icon->icon().name(), MOXTREL_APP_ID);
    EXPECT_FALSE(icon->icon().availableSizes().isEmpty());
    const size_t before = notifications().size();
    delegate->window()->close();
    delegate->window()->close();
    const auto told = notifications();
    ASSERT_EQ(told.size(), before + 1);
    EXPECT_NE(told.back().find("still running"), std::string::npos) << told.back();

    startTray();
    EXPECT_TRUE(waitFor([&] { return icon->geometry().isValid(); }))
        << "the later tray did not embed the icon";
    delegate->showWindow();
    delegate->window()->close();
    EXPECT_EQ(notifications().size(), before + 1);
}

} // namespace
