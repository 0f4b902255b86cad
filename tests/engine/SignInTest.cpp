#include "tests/engine/EngineFixture.h"

#include "engine/RememberedSignIn.h"
#include "platform/Md5.h"
#include "support/CCrypto.h"
#include "support/CSettings.h"

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const std::string kSuccess =
    R"({"uniqueid":"u-1","user_id":"12","name":"Ada","thumb":"ada.png","remember":"1",)"
    R"("username":"ada@example.org","password":"6b2ab2a4b56ff1e0f4e8f3f3c8b50a53"})";

class SignIn : public EngineTest {
protected:
    SignIn() { start(); }
    // Hands the reply to the engine and waits for what follows from it: a
    // success asks for the project list, which fails here (nothing listens).
    void reply(const std::string& text, int status = 0) {
        const int titles = desktop.count("title:Refresh Projects List");
        const int shown = desktop.count("showMainView");
        onService([&] { app.onLoginReply(text, status); });
        settle();
        desktop.drain();
        if (desktop.count("showMainView") > shown) {
            EXPECT_TRUE(waitUntil([&] {
                desktop.drain();
                return desktop.count("title:Refresh Projects List") > titles;
            }));
        }
        settle();
        desktop.drain();
    }
    std::string autoConf() const { return folder() + "/sys/auto.conf"; }
    std::vector<std::string> loginMessages() {
        std::vector<std::string> out;
        for (const auto& e : desktop.events())
            if (e.rfind("loginMessage:", 0) == 0)
                out.push_back(e.substr(13));
        return out;
    }
};

TEST_F(SignIn, EmptyFieldsAreRefusedBeforeAnythingIsSent) {
    for (const auto& [email, password] : {std::pair<std::string, std::string>{"", "pw"}, {"a@b.c", ""}}) {
        app.login(email, password, "1", false);
        settle();
        desktop.drain();
        EXPECT_EQ(desktop.events(), std::vector<std::string>{"loginMessage:Empty Email and/or Password!"});
        desktop.clearEvents();
    }
    EXPECT_FALSE(log.mentions("Thread Started."));
}

TEST_F(SignIn, ASuccessShowsTheSignedInViewRemembersItAndAsksForProjects) {
    reply(kSuccess);
    EXPECT_EQ(readBytes(autoConf()).size(), 2 + 2 * kSuccess.size()); // UTF-16 with its mark
    EXPECT_EQ(CUtilBridge::readFile(autoConf()), kSuccess);
    struct stat info {};
    ASSERT_EQ(stat(autoConf().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto events = desktop.events();
    // The status line reads the last transfer's time while the project request may already have ended.
    ASSERT_EQ(events.size(), 9u);
    EXPECT_TRUE(events[6] == "status:|0" || events[6] == "status:<unknown>|0") << events[6];
    events[6] = "status:";
    const std::vector<std::string> expected = {"notify:Successfully logged in!", "showMainView",
                                               "avatar:http://127.0.0.1:9/jobseekers_pictures/ada.png",
                                               "name:Ada", "workImg:notworking", "spinner:stop", "status:",
                                               // The project list was asked for and could not be fetched.
                                               "title:Refresh Projects List", "status:<unknown>|0"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(desktop.offGuiThreadCalls(), 0);
    std::lock_guard lock(g_recordsMutex);
    EXPECT_EQ(user.userId(), "12");
    EXPECT_EQ(user.uniqueId(), "u-1");
}

TEST_F(SignIn, TheReplysOwnRememberDecidesWhetherTheFileStays) {
    for (const char* remember : {R"("remember":"0",)", ""}) {
        reply(kSuccess);
        ASSERT_TRUE(fs::exists(autoConf()));
        reply(R"({"uniqueid":"u-1",)" + std::string(remember) + R"("user_id":"12"})");
        EXPECT_FALSE(fs::exists(autoConf())) << remember;
    }
}

// What each kind of reply shows. "uniqueid" anywhere in the raw text marks a
// success, but only a record read whole with a user id that can name a capture
// signs the worker in; every other reply says on the form why it did not.
TEST_F(SignIn, EachReplyShowsWhatItsKindCallsFor) {
    const std::string unreadable = "The service's reply could not be read. You are not signed in.";
    const std::string badId = "The service sent a user id this client cannot use. You are not signed in.";
    struct Row {
        std::string reply;
        bool signedIn;
        std::vector<std::string> messages; // shown in the login view
        const char* userId;                // what the record then holds
    };
    const Row rows[] = {
        {R"({"user_id":"-1","error_message":"no uniqueid for you"})", true, {}, "-1"},
        {R"({"user_id":"-1","error_message":"Wrong password"})", false, {"Wrong password"}, "old"},
        {R"({"user_id":"-1"})", false, {"The service refused the sign-in."}, "old"},
        {R"({"user_id":"7"})",
         false,
         {"The service's reply was neither a sign-in nor a refusal. You are not signed in."},
         "old"},
        {"Internal error: <html>", false, {unreadable}, "old"},
        // Replies naming "uniqueid" whose record cannot be read. No failed
        // sign-in changes the record.
        {R"({"uniqueid":"u-1","user_id":12})", false, {unreadable}, "old"},
        {"{\"uniqueid\":\"u-1\",\"user_id\":\"12\",\"name\":\"\xff\"}", false, {unreadable}, "old"},
        {R"({"uniqueid":"u-1","user_id":"12","name":"\ud800"})", false, {unreadable}, "old"},
        {R"("uniqueid")", false, {unreadable}, "old"},
        {R"(["uniqueid","12"])", false, {unreadable}, "old"},
        // Readable, but the user id cannot name a capture.
        {R"({"uniqueid":"u-1","user_id":""})", false, {badId}, "old"},
        {R"({"uniqueid":"u-1","user_id":"../12"})", false, {badId}, "old"},
        {R"({"uniqueid":"u-1"})", false, {badId}, "old"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        {
            std::lock_guard lock(g_recordsMutex);
            user.load(R"({"user_id":"old"})");
        }
        writeBytes(autoConf(), "kept");
        desktop.clearEvents();
        log.clear();
        reply(row.reply);
        EXPECT_EQ(desktop.count("showMainView"), row.signedIn ? 1 : 0);
        EXPECT_EQ(desktop.count("notify:Successfully logged in!"), row.signedIn ? 1 : 0);
        EXPECT_EQ(loginMessages(), row.messages);
        EXPECT_EQ(desktop.count("spinner:stop"), 1);
        for (const auto& message : row.messages)
            EXPECT_TRUE(log.contains(message));
        EXPECT_EQ(desktop.events().back().rfind("status:", 0), 0u);
        // Only a success decides about the remembered sign-in (this one says no "remember").
        EXPECT_EQ(fs::exists(autoConf()), !row.signedIn);
        std::lock_guard lock(g_recordsMutex);
        EXPECT_EQ(user.userId(), row.userId);
    }
}

// A reply that cannot be read leaves a session that is running with the user it had.
TEST_F(SignIn, AnUnreadableSuccessLeavesTheCapturesToTheUserSignedInBefore) {
    reply(kSuccess);
    reply(R"({"uniqueid":"u-1","user_id":12})");
    g_activeProject = std::make_shared<CProject>(StringMap{{"job_id", "34"}});
    onService([&] {
        app.secondsToday = 10;
        app.nextCaptureAt = 11;
        app.captureInterval = 620;
    });
    tick();
    settle();
    desktop.drain();
    EXPECT_EQ(desktop.count("grabScreenShot"), 1);
    EXPECT_EQ(app.captureName.rfind("12_34_", 0), 0u) << app.captureName;
}

TEST_F(SignIn, ATransferFailureWithoutAServiceNamedSaysWhereToNameOne) {
    unsetenv("MOXTREL_WEB_BASE_URL");
    CSettings::reload();
    reply("error : curl failed!");
    const std::vector<std::string> events = desktop.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "loginMessage:Connection error! " + CSettings::noServiceNotice());
    EXPECT_NE(events.front().find("No service is configured"), std::string::npos);
}

TEST_F(SignIn, ATransferFailureLeavesTheUserAndTheStatusLineAlone) {
    reply(kSuccess);
    desktop.clearEvents();
    reply("error : curl failed!");
    EXPECT_EQ(desktop.events(), (std::vector<std::string>{"loginMessage:Connection error!", "spinner:stop"}));
    std::lock_guard lock(g_recordsMutex);
    EXPECT_EQ(user.userId(), "12");
}

// The password and the session token that the project list is asked for with.
TEST_F(SignIn, TheLoggedReplyMasksThePasswordAndTheToken) {
    reply(kSuccess);
    reply(R"({"uniqueid":"tok-7f3a9c","pass\u0077ord":"s3cr3tdigest","password" : "s3cr3tdigest"})");
    reply(R"({"uniq\u0075eid":"tok-escaped-key","user_id":"12"})");
    reply(R"({"user_id":"12", "uniqueid" : 4711})");
    EXPECT_FALSE(log.mentions("6b2ab2a4b56ff1e0f4e8f3f3c8b50a53"));
    EXPECT_FALSE(log.mentions("s3cr3tdigest"));
    EXPECT_TRUE(log.mentions(R"("password":"********")"));
    for (const char* token : {"u-1", "tok-7f3a9c", "tok-escaped-key"})
        EXPECT_FALSE(log.mentions(token)) << token;
    EXPECT_TRUE(log.mentions(R"({"uniqueid":"********","pass)"));
    EXPECT_TRUE(log.mentions(R"("uniqueid" : ********})"));
}

// Only a reply the launch can read back is remembered: stored as UTF-16 with
// its mark, 65,536 bytes is the most. A larger one signs in but is not
// remembered, and no older remembered sign-in stays in its place.
TEST_F(SignIn, AReplyTooLargeToReadBackIsNotRemembered) {
    const std::string head =
        R"({"uniqueid":"u-1","user_id":"12","remember":"1","username":"a@b.c","password":")";
    const std::string tail = R"("})";
    const size_t mostChars = (RememberedSignIn::kMaxBytes - 2) / 2;
    const std::string fits = head + std::string(mostChars - head.size() - tail.size(), 'p') + tail;
    reply(fits);
    ASSERT_EQ(readBytes(autoConf()).size(), RememberedSignIn::kMaxBytes);
    std::string why;
    EXPECT_EQ(CUtilBridge::readSmallFile(autoConf(), RememberedSignIn::kMaxBytes, why), fits) << why;

    const std::string tooLarge = head + std::string(mostChars - head.size() - tail.size() + 1, 'p') + tail;
    reply(tooLarge);
    EXPECT_EQ(desktop.count("showMainView"), 2);
    EXPECT_FALSE(fs::exists(autoConf()));
    EXPECT_TRUE(
        log.mentions("The sign-in is not remembered: its reply is larger than 65536 bytes as stored"));
}

TEST_F(SignIn, AutoLoginWithoutAFileDoesNothing) {
    EXPECT_FALSE(app.autoLogin());
    settle();
    desktop.drain();
    EXPECT_TRUE(desktop.events().empty());
}

TEST_F(SignIn, AutoLoginFromAFileThatIsNotJsonEndsAsAnEmptyForm) {
    ASSERT_TRUE(CUtilBridge::writeFile(autoConf(), "garbage"));
    EXPECT_TRUE(app.autoLogin());
    settle();
    desktop.drain();
    EXPECT_EQ(loginMessages(), std::vector<std::string>{"Empty Email and/or Password!"});
}

// A file beyond 64 KiB is not read (a huge one would hold up every launch);
// one readable by others is made private when found.
TEST_F(SignIn, AutoLoginRefusesAHugeFileAndMakesAFoundOnePrivate) {
    const std::string stored = R"({"username":"ada@example.org","password":"d","remember":"1"})";
    writeBytes(autoConf(), stored + std::string(64 * 1024, ' '));
    chmod(autoConf().c_str(), 0644);
    EXPECT_TRUE(app.autoLogin());
    settle();
    desktop.drain();
    EXPECT_EQ(loginMessages(), std::vector<std::string>{"Empty Email and/or Password!"});
    EXPECT_TRUE(
        log.contains("The remembered sign-in " + autoConf() + " cannot be read: larger than 65536 bytes"));
    struct stat info {};
    ASSERT_EQ(stat(autoConf().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// With no service to reach, the remembered sign-in waits longer after each
// failure, the form saying so; a sign-in from the form ends the retrying.
TEST_F(SignIn, WithoutAConnectionTheRememberedSignInWaitsLongerEachTimeUntilTheFormSignsIn) {
    app.signInRetryStep = std::chrono::milliseconds(1);
    ASSERT_TRUE(CUtilBridge::writeFile(autoConf(), R"({"username":"a@b.c","password":"d","remember":"1"})"));
    EXPECT_TRUE(app.autoLogin());
    const auto failures = [&] {
        desktop.drain();
        return desktop.count("spinner:stop");
    };
    ASSERT_TRUE(waitUntil([&] { return failures() >= 4; }));
    const auto count = [&](const char* text) {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    app.login("a@b.c", "typed", "0", false);
    // One retry is always pending (waiting or under way): once it is dropped
    // nothing is left that could try again.
    ASSERT_TRUE(
        waitUntil([&] { return count("is not tried again: a sign-in from the form came first") == 1; }));
    const auto retries = count("it is tried again");
    // A retry that survived would be due within the longest wait, and its try
    // would then be on the request lane: both over, it would have said so.
    app.waitOnTimers(CMXApp::kSignInRetryMostSeconds * app.signInRetryStep + app.signInRetryStep);
    app.drainLane(CMXApp::kRequestLane);
    settle();
    desktop.drain();
    EXPECT_EQ(count("it is tried again"), retries);
    EXPECT_EQ(count("is not tried again"), 1);
    std::vector<std::string> shown = loginMessages();
    EXPECT_EQ(shown.back(), "Connection error!");
    shown.erase(std::remove(shown.begin(), shown.end(), "Logging you in..."), shown.end());
    ASSERT_GE(shown.size(), 4u);
    const std::vector<std::string> first(shown.begin(), shown.begin() + 4);
    EXPECT_EQ(first, (std::vector<std::string>{"Connection error! Trying again in 5 seconds...",
                                               "Connection error! Trying again in 10 seconds...",
                                               "Connection error! Trying again in 20 seconds...",
                                               "Connection error! Trying again in 40 seconds..."}));
    EXPECT_TRUE(fs::exists(autoConf()));
}

// Sign-ins against the stand-in service.
class SignInWithService : public ::testing::Test, public ServedEngine {
protected:
    SignInWithService()
        : ServedEngine({devAccount("ada@example.org", "correct horse", "12", "u-12", "Ada", "ada.png",
                                   {{"34", "Logo"}, {"35", "Site"}, {"36", "Copy"}})}) {
        start();
    }
};

TEST_F(SignInWithService, ASignInReachesTheSignedInViewAndSettlesTheActiveProject) {
    app.login("ada@example.org", "correct horse", "1", false);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(g_recordsMutex);
        return g_activeProject != nullptr;
    }));
    settle();
    desktop.drain();
    EXPECT_EQ(server.requests()[0].target, "/api2/login/");
    EXPECT_EQ(server.requests()[1].target, "/api2/userjobs/");
    EXPECT_EQ(desktop.count("showMainView"), 1);
    EXPECT_EQ(desktop.count("addProject:Logo|active"), 1);
    EXPECT_EQ(desktop.count("addProject:Site|"), 1);
    EXPECT_EQ(desktop.count("title:Refresh Projects List"), 1);
    {
        std::lock_guard lock(g_recordsMutex);
        EXPECT_EQ(g_activeProject->jobId(), "34");
        EXPECT_EQ(projects.all().size(), 3u);
    }
    // The relaunch signs in again from the remembered file.
    ASSERT_TRUE(fs::exists(folder() + "/sys/auto.conf"));
    desktop.clearEvents();
    EXPECT_TRUE(app.autoLogin());
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 4; }));
    settle();
    desktop.drain();
    EXPECT_EQ(server.requests()[2].status, 200u);
    EXPECT_EQ(desktop.count("showMainView"), 1);
    EXPECT_EQ(desktop.count("loginMessage:Logging you in..."), 1);
}

TEST_F(SignInWithService, TheBodyCarriesItsFieldsInOrderAndTheStoredPasswordAsStored) {
    const std::string email = "ada@example.org", digest = platform::md5Hex(std::string("correct horse"));
    const std::string mid = platform::md5Hex(email + "_mac");
    auto body = [](const std::string& mid, const std::string& p, const std::string& remember) {
        return "hv=" + platform::md5Hex(mid + p + remember + "ada@example.org" + g_signSalt) +
               "&mid1=" + mid + "&p2=" + p + "&remember3=" + remember + "&u4=ada%40example.org";
    };
    app.login(email, "correct horse", "1", false);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));
    EXPECT_EQ(server.requests()[0].formBody, body(mid, digest, "1"));

    // The remembered sign-in sends the stored password value byte for byte.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(folder() + "/sys/auto.conf"); }));
    settle();
    const std::string stored =
        R"({"username":"ada@example.org","password":"Not-A-Digest +&","remember":"1"})";
    ASSERT_TRUE(CUtilBridge::writeFile(folder() + "/sys/auto.conf", stored));
    EXPECT_TRUE(app.autoLogin());
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 3; }));
    EXPECT_EQ(server.requests()[2].formBody,
              "hv=" + platform::md5Hex(mid + "Not-A-Digest +&" + "1" + email + g_signSalt) + "&mid1=" + mid +
                  "&p2=Not-A-Digest+%2b%26&remember3=1&u4=ada%40example.org");
}

TEST_F(SignInWithService, TwoSignInsInARowAreHandledInOrder) {
    app.login("ada@example.org", "wrong", "0", false);
    app.login("ada@example.org", "correct horse", "0", false);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 3; }));
    settle();
    desktop.drain();
    const auto events = desktop.events();
    const auto refused = std::find_if(events.begin(), events.end(), [](const std::string& e) {
        return e.rfind("loginMessage:", 0) == 0 && e != "loginMessage:Logging you in...";
    });
    const auto shown = std::find(events.begin(), events.end(), "showMainView");
    ASSERT_NE(refused, events.end());
    ASSERT_NE(shown, events.end());
    EXPECT_LT(refused, shown);
}

// A remembered sign-in that fails for a reason that may pass is tried again,
// each wait longer, with the form saying so; a refusal ends it at once. A
// sign-in from the form is never retried. The waits run in milliseconds.
TEST_F(SignInWithService, ARememberedSignInIsTriedAgainUntilItPassesOrIsRefused) {
    struct Row {
        const char* name;
        DevFaultKind kind;
        int failures;
        const char* password; // what auto.conf holds
        bool remembered;
        std::vector<std::string> messages; // after "Logging you in..." lines are dropped
        bool signedIn;
    };
    const std::string digest = platform::md5Hex(std::string("correct horse"));
    const std::string failed = "The service failed (HTTP 500). You are not signed in.";
    const Row rows[] = {
        {"two 5xx",
         DevFaultKind::Error500,
         2,
         digest.c_str(),
         true,
         {failed + " Trying again in 5 seconds...", failed + " Trying again in 10 seconds..."},
         true},
        {"a refusal", DevFaultKind::None, 0, "0123456789abcdef0123456789abcdef", true, {}, false},
        {"a 5xx from the form", DevFaultKind::Error500, 1, digest.c_str(), false, {failed}, false},
    };
    app.signInRetryStep = std::chrono::milliseconds(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(CUtilBridge::writeFile(folder() + "/sys/auto.conf",
                                           R"({"username":"ada@example.org","password":")" +
                                               std::string(row.password) + R"(","remember":"1"})"));
        const size_t before = server.requests().size();
        desktop.clearEvents();
        log.clear();
        if (row.failures > 0)
            server.setFault(fault(row.kind, row.failures, "/api2/login/"));
        if (row.remembered)
            EXPECT_TRUE(app.autoLogin());
        else
            app.login("ada@example.org", "correct horse", "1", false);
        const size_t logins = row.signedIn ? row.failures + 1 : std::max(row.failures, 1);
        ASSERT_TRUE(waitUntil([&] {
            desktop.drain();
            return desktop.count("spinner:stop") == static_cast<int>(logins) &&
                   desktop.count("title:Refresh Projects List") == (row.signedIn ? 1 : 0);
        })) << ::testing::PrintToString(desktop.events());
        settle();
        desktop.drain();
        server.clearFault();
        // A success asks for the project list too.
        EXPECT_EQ(server.requests().size(), before + logins + row.signedIn);
        EXPECT_EQ(log.mentions("it is tried again"), row.failures > 0 && row.remembered);
        std::vector<std::string> messages;
        for (const auto& e : desktop.events())
            if (e.rfind("loginMessage:", 0) == 0 && e != "loginMessage:Logging you in...")
                messages.push_back(e.substr(13));
        if (!row.signedIn && row.failures == 0)
            ASSERT_EQ(messages.size(), 1u); // the service's refusal, and nothing after it
        else
            EXPECT_EQ(messages, row.messages);
        EXPECT_EQ(desktop.count("showMainView"), row.signedIn ? 1 : 0);
        EXPECT_EQ(desktop.count("loginMessage:Logging you in..."), static_cast<int>(logins));
    }
}

// Everything a whole sign-in and upload run writes to the log, the standard
// error stream and the notifications, scanned for every secret.
TEST_F(SignInWithService, NoSecretReachesTheLogStderrOrANotification) {
    testing::internal::CaptureStderr();
    server.setFault(fault(DevFaultKind::Close, 1, "/api2/login/"));
    app.login("ada@example.org", "correct horse", "1", false); // the connection drops
    app.login("ada@example.org", "correct horse", "1", false);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 3; }));
    fs::create_directories(folder() + "/logs");
    // The name carries the MD5 of the bytes, as the stored object's ETag must.
    writeBytes(folder() + "/logs/12_34_1400000000_600_bff139fa05ac583f685a523ab3d110a0.jpg", "png");
    writeBytes(folder() + "/logs/12_34_1400000000_600_0123456789abcdef0123456789abcdef_x_2.09.txt", "log");
    onService([&] { app.uploadNext(); });
    ASSERT_TRUE(waitUntil([&] { return queue().empty(); }));
    settle();
    app.autoLogin();
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 7; }));
    settle();
    desktop.drain();
    const std::string stderrText = testing::internal::GetCapturedStderr();

    std::string everything = stderrText;
    for (const auto& line : log.lines())
        everything += line + "\n";
    for (const auto& event : desktop.events())
        everything += event + "\n";
    ASSERT_TRUE(log.mentions("Successfully") || desktop.count("notify:Successfully logged in!") > 0);
    ASSERT_NE(stderrText.find("curl_easy_perform() failed"), std::string::npos);
    const std::string secrets[] = {"correct horse", platform::md5Hex(std::string("correct horse")),
                                   g_signSalt, server.options().s3SecretKey};
    for (const auto& secret : secrets)
        EXPECT_EQ(everything.find(secret), std::string::npos)
            << "a secret leaked: " << secret.substr(0, 4) << "...";
}

} // namespace
