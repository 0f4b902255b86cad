/*
 * Drives the sign-in form end to end against a dev service that knows three accounts: the demo
 * account, one with a non-ASCII password and name, and one whose name is markup. Each test
 * launches the window through the UiTest fixture, signs in by typing or through the signIn and
 * signInThroughForm helpers, then waits for the view, labels, spinner, notifications and the
 * request counts the service records. Counts are always read as a difference from a value taken
 * before the action, because the service keeps counting across cases and across a second launch
 * within one test.
 */
#include "tests/ui/UiFixture.h"

#include "engine/EngineAccess.h"
#include "engine/Globals.h"
#include "support/CUtilBridge.h"
#include "ui/AvatarView.h"
#include "ui/ListViewDelegate.h"
#include "ui/LoginView.h"
#include "ui/ProgressSpinner.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>

namespace {

// Markup as the service might send it, naming a local file.
const std::string kMarkup = "<b>x</b><img src=/etc/hostname>";

// Only the demo account is used by signIn and kDevDemoEmail; the other two share the single job
// "9" and exist for the UTF-8 and markup tests.
std::vector<DevAccount> accounts() {
    return {devDemoAccount(),
            devAccount("jo@moxtrel.test", "pässwörd ✓", "77", "u77", "Jo Ånström", "", {{"9", "Only job"}}),
            devAccount("markup@moxtrel.test", "pw", "78", "u78", kMarkup, "", {{"9", "Only job"}})};
}

// What a screen reader reads of a widget.
QString accessibleName(QWidget* widget) {
    // A widget may have no accessible interface, so a null node gives an empty name rather than a
    // crash.
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    return node ? node->text(QAccessible::Name) : QString();
}

class SignInTest : public UiTest {
protected:
    // The accounts are handed to UiTest so the dev service can answer logins for them.
    SignInTest() : UiTest(accounts()) {}
};

TEST_F(SignInTest, TheFormSignsInAndShowsNameAvatarAndProjects) {
    launch();
    LoginView* form = delegate->loginView();
    // The reply may come before a look at the spinner: its turns are recorded.
    QSignalSpy turns(form->spinner(), &ProgressSpinner::animatingChanged);
    // Typed and clicked: Enter in the password field signs in too.
    QTest::keyClicks(form->emailText(), kDevDemoEmail);
    QTest::keyClicks(form->passwordText(), kDevDemoPassword);
    QTest::keyClick(form->passwordText(), Qt::Key_Return);
    // The spinner may already have stopped by the time this runs, so the recorded turns are
    // checked instead of isAnimating.
    ASSERT_TRUE(waitFor([&] { return !turns.isEmpty(); }));
    // The first argument of the first emission is true, so the spinner was started before it
    // stopped.
    EXPECT_TRUE(turns.first().first().toBool());
    EXPECT_EQ(text(form->loginErrorText()), "Logging you in...");

    ASSERT_TRUE(waitFor([&] { return delegate->currentView() == delegate->mainView(); }));
    EXPECT_TRUE(waitFor([&] { return text(delegate->userNameLabel()) == "Demo Worker"; }));
    EXPECT_TRUE(waitFor([&] { return !delegate->avatarView()->pixmap().isNull(); }));
    EXPECT_EQ(delegate->avatarView()->imageURL().toStdString(),
              server.baseUrl() + "jobseekers_pictures/demo.png");
    EXPECT_TRUE(waitFor([&] { return delegate->tableController()->rows().size() == 2; }));
    EXPECT_TRUE(waitFor([&] { return !form->spinner()->isAnimating(); }));
    EXPECT_EQ(delegate->window()->focusWidget(), delegate->workButton());
    EXPECT_EQ(delegate->workImageName(), "notworking");
    // The line keeps its progress text until a sign-out empties it.
    EXPECT_EQ(text(form->loginErrorText()), "Logging you in...");
    EXPECT_TRUE(
        waitFor([&] { return notifications() == std::vector<std::string>{"Successfully logged in!"}; }));
    EXPECT_TRUE(
        waitFor([&] { return text(delegate->connectStatusText()).startsWith("Last server connection"); }));
}

// loginRequests is how many /api2/login requests the case must cause; 0 means the form refuses
// empty fields without contacting the service.
struct MessageCase {
    const char* name;
    std::string email, password;
    DevFaultKind fault;
    const char* message;
    int loginRequests;
};

TEST_F(SignInTest, TheMessageLineShowsEachRefusalAndFailure) {
    const MessageCase cases[] = {
        {"empty password", kDevDemoEmail, "", DevFaultKind::None, "Empty Email and/or Password!", 0},
        {"empty e-mail", "", "x", DevFaultKind::None, "Empty Email and/or Password!", 0},
        {"refused account", kDevDemoEmail, "wrong", DevFaultKind::None, "Invalid email or password.", 1},
        {"dropped connection", kDevDemoEmail, kDevDemoPassword, DevFaultKind::Close, "Connection error!", 1},
        {"failing service", kDevDemoEmail, kDevDemoPassword, DevFaultKind::Error500,
         "The service failed (HTTP 500). You are not signed in.", 1},
        {"garbage reply", kDevDemoEmail, kDevDemoPassword, DevFaultKind::Garbage,
         "The service's reply could not be read. You are not signed in.", 1},
    };
    launch();
    LoginView* form = delegate->loginView();
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken per case, so each case counts only its own requests.
        const int before = requestsTo("/api2/login");
        DevFault fault;
        fault.kind = c.fault;
        server.setFault(fault);
        // The first two cases expect the same message, so without clearing, the second case's wait
        // would succeed on the first case's leftover text.
        form->loginErrorText()->clear();
        signInThroughForm(c.email, c.password);
        EXPECT_TRUE(waitFor([&] { return text(form->loginErrorText()) == c.message; }))
            << text(form->loginErrorText()).toStdString();
        // Lets late replies land before the spinner and request count are checked.
        settle();
        EXPECT_FALSE(form->spinner()->isAnimating());
        const int sent = requestsTo("/api2/login") - before;
        if (c.fault == DevFaultKind::Close) {
            // libcurl sends once more on a fresh connection when a kept one closes unanswered.
            EXPECT_GE(sent, c.loginRequests);
            // With a dropped connection the count is 1 or 2, because of the retry described above.
            EXPECT_LE(sent, c.loginRequests + 1);
        } else {
            EXPECT_EQ(sent, c.loginRequests);
        }
        // Every case, refused or failed, leaves the form up.
        EXPECT_EQ(delegate->currentView(), form);
    }
    // Later tests must not inherit the last case's garbage fault.
    server.clearFault();
}

TEST_F(SignInTest, APasswordOutsideAsciiReachesTheServiceAsUtf8AndAFailedPictureLeavesTheViewEmpty) {
    launch();
    // No thumb: the picture's address answers 404, perhaps before the name shows.
    QSignalSpy loaded(delegate->avatarView(), &AvatarView::imageLoaded);
    signInThroughForm("jo@moxtrel.test", "pässwörd ✓");
    ASSERT_TRUE(waitFor([&] { return delegate->currentView() == delegate->mainView(); }));
    EXPECT_TRUE(waitFor([&] { return text(delegate->userNameLabel()) == "Jo Ånström"; }));
    ASSERT_TRUE(waitFor([&] { return !loaded.isEmpty(); })) << "the picture's request did not end";
    EXPECT_EQ(loaded.size(), 1);
    // The single imageLoaded emission carries false, meaning the load failed.
    EXPECT_FALSE(loaded.first().first().toBool());
    EXPECT_TRUE(delegate->avatarView()->pixmap().isNull());
}

// The service's text is shown as sent: markup in a refusal's message or in the
// worker's name is neither drawn nor followed to a file.
TEST_F(SignInTest, TheServicesMessageAndNameShowAsPlainText) {
    launch();
    const QString markup = QString::fromStdString(kMarkup);
    CMXApp* app = g_app.load();
    // Feeds a refusal reply (user_id "-1" with the markup as error_message) straight to the app,
    // so no login request is sent for it.
    app->post([app] { app->onLoginReply(R"({"user_id":"-1","error_message":")" + kMarkup + R"("})"); });
    LoginView* form = delegate->loginView();
    ASSERT_TRUE(waitFor([&] { return text(form->loginErrorText()) == markup; }));
    // Plain text format is what keeps the img tag from being drawn or its file read.
    EXPECT_EQ(form->loginErrorText()->textFormat(), Qt::PlainText);
    EXPECT_EQ(accessibleName(form->loginErrorText()), markup);

    signInThroughForm("markup@moxtrel.test", "pw");
    ASSERT_TRUE(waitFor([&] { return text(delegate->userNameLabel()) == markup; }));
    EXPECT_EQ(delegate->userNameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(accessibleName(delegate->userNameLabel()), markup);
    // The two status lines are checked too, although no markup is put through them here.
    for (QLabel* line : {delegate->statusText(), delegate->connectStatusText()})
        EXPECT_EQ(line->textFormat(), Qt::PlainText) << line->objectName().toStdString();
}

TEST_F(SignInTest, SignOutClearsTheFormAndLeavesTheSessionRunning) {
    launch();
    signIn();
    clickWorkButton();
    delegate->memoField()->setText("writing tests");
    // Called directly rather than through a menu, so the checks below see its effects at once.
    delegate->onSignOut();

    LoginView* form = delegate->loginView();
    EXPECT_EQ(delegate->currentView(), form);
    EXPECT_TRUE(form->emailText()->text().isEmpty());
    EXPECT_TRUE(form->passwordText()->text().isEmpty());
    EXPECT_TRUE(form->loginErrorText()->text().isEmpty());
    EXPECT_FALSE(form->spinner()->isAnimating());
    // Sign-out empties the user snapshot but keeps the jobs table, the work session and the
    // remember file.
    EXPECT_TRUE(engine::userSnapshot().members().empty());
    EXPECT_TRUE(delegate->onWorkSession());
    EXPECT_EQ(delegate->tableController()->rows().size(), 2);
    EXPECT_TRUE(std::filesystem::exists(dataFolder() + "/sys/auto.conf"));
    const auto before = g_app.load()->secondsToday.load();
    // Seconds still accrue after sign-out, which shows the session keeps running.
    EXPECT_TRUE(waitFor([&] { return g_app.load()->secondsToday.load() > before; }));

    signIn();
    // The work started before sign-out is still running, and the memo survives the sign-out.
    EXPECT_EQ(text(delegate->workButton()), "Stop Work");
    EXPECT_EQ(delegate->memoField()->text(), "writing tests");
}

TEST_F(SignInTest, ARememberedSignInBringsTheSignedInViewAtTheNextLaunch) {
    launch();
    signIn();
    ASSERT_TRUE(std::filesystem::exists(dataFolder() + "/sys/auto.conf"));
    const int before = requestsTo("/api2/login");

    // A second launch with auto.conf present signs in without any input.
    launch();
    // The launch sends the request (from the dispatch thread, so it reaches the
    // service a little later); the view follows without any action.
    EXPECT_TRUE(waitFor([&] { return requestsTo("/api2/login") == before + 1; }));
    EXPECT_TRUE(waitFor([&] { return delegate->currentView() == delegate->mainView(); }));
    EXPECT_TRUE(waitFor([&] { return text(delegate->userNameLabel()) == "Demo Worker"; }));
}

TEST_F(SignInTest, RefreshShowsUpdatingAtOnceThenTheTitleAgain) {
    launch();
    signIn();
    settle();
    const int before = requestsTo("/api2/userjobs");
    QTest::mouseClick(delegate->refreshButton(), Qt::LeftButton);
    // The button changes text as soon as it is clicked, before any reply arrives.
    EXPECT_EQ(text(delegate->refreshButton()), "Updating List...");
    EXPECT_TRUE(waitFor([&] { return text(delegate->refreshButton()) == "Refresh Projects List"; }));
    // Exactly one jobs request per click.
    EXPECT_EQ(requestsTo("/api2/userjobs"), before + 1);
}

} // namespace
