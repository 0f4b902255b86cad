// The engine's transfers on the roads the real network gives them: an https
// service behind a proxy that tunnels, one that redirects, one whose clock is
// not the computer's.
#include "tests/common/ConnectProxy.h"
#include "tests/common/TlsFront.h"
#include "tests/engine/EngineFixture.h"

#include "platform/Md5.h"

#include <filesystem>
#include <map>
#include <optional>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string imageName(const std::string& bytes, long time) {
    return "1001_501_" + std::to_string(time) + "_600_" + platform::md5Hex(bytes) + ".jpg";
}
const std::string kDigest = "0123456789abcdef0123456789abcdef";
const std::string kLog = "1001_501_1400000000_600_" + kDigest + "_" + kDigest + "_2.09.txt";

// An engine against a stand-in of the test's options, plain or behind an https front.
class UploadNetwork : public ::testing::Test, public EngineHarness {
protected:
    UploadNetwork() {
        fs::create_directories(folder() + "/logs");
        // A wait after a failure never ends by itself: no file may need a second attempt.
        app.uploadQueue.retryStep = std::chrono::hours(1);
    }
    ~UploadNetwork() override { CCurl::setCaFile(""); }

    void serve(DevServerOptions options, bool https) {
        server.emplace(std::move(options));
        ASSERT_NE(server->start(), 0) << server->error();
        useServer(*server);
        if (!https)
            return;
        tls.emplace(home.root(), server->port());
        ASSERT_TRUE(tls->started()) << tls->failure();
        CCurl::setCaFile(tls->certificate());
        setenv("MOXTREL_WEB_BASE_URL", (tls->url() + "/").c_str(), 1);
        setenv("MOXTREL_S3_ENDPOINT", tls->url().c_str(), 1);
        CSettings::reload();
    }
    // Starts the engine with its queue held while the front's bucket path is set.
    void startBehindTheFront() {
        app.uploadQueue.retryPending = true;
        start();
        onService([&] {
            // The front passes the "//" between bucket and key on as one "/": sign what reaches the bucket.
            app.s3.bucketPath = "/moxtrel-shots";
            app.uploadQueue.retryPending = false;
            app.uploadNext();
        });
    }
    // Three captures' full images and one activity log.
    std::vector<std::string> queueFiles() {
        std::vector<std::string> names = {kLog};
        for (int i = 0; i < 3; ++i)
            names.push_back(imageName("image " + std::to_string(i), 1400000000 + 600 * i));
        for (std::size_t i = 0; i < names.size(); ++i)
            writeBytes(folder() + "/logs/" + names[i],
                       i == 0 ? "status: \n" : "image " + std::to_string(i - 1));
        return names;
    }
    bool drained() {
        return waitUntil([&] { return queue().empty(); }, 20s) &&
               waitUntil([&] { return pendingFiles() == 0; });
    }
    // How often each object key was PUT.
    std::map<std::string, int> putsPerKey() const {
        std::map<std::string, int> puts;
        for (const auto& request : server->requests())
            if (request.method == "PUT")
                ++puts[request.target];
        return puts;
    }
    bool signIn() {
        const int replies = desktop.count("spinner:stop");
        app.login(kDevDemoEmail, kDevDemoPassword, "0", false);
        return waitUntil([&] {
            desktop.drain();
            return desktop.count("spinner:stop") > replies;
        });
    }

    std::optional<DevServer> server;
    std::optional<TlsFront> tls;
};

// Through a proxy's tunnel each PUT's answer is the bucket's: every file goes
// up once and the queue drains, whether the server keeps its connections or
// ends each after one answer (a new tunnel for every transfer).
class BehindAProxy : public UploadNetwork, public ::testing::WithParamInterface<bool> {};

TEST_P(BehindAProxy, EveryFileIsPutOnceAndTheQueueDrains) {
    if (const std::string missing = TlsFront::missingTools(); !missing.empty())
        GTEST_SKIP() << missing;
    const bool closing = GetParam();
    DevServerOptions options = devServerOptions(home.root());
    options.closeAfterEachReply = closing;
    ASSERT_NO_FATAL_FAILURE(serve(options, true));
    ConnectProxy proxy;
    ASSERT_NE(proxy.port(), 0);
    proxy.takeHttpsOfThisProcess();
    const auto names = queueFiles();
    startBehindTheFront();
    ASSERT_TRUE(drained()) << queue().size() << " still queued";
    const auto puts = putsPerKey();
    EXPECT_EQ(puts.size(), 3u);
    for (const auto& [key, times] : puts)
        EXPECT_EQ(times, 1) << key;
    EXPECT_EQ(server->uploads().size(), 1u);
    EXPECT_EQ(server->s3Objects().size(), 3u);
    EXPECT_FALSE(fs::exists(folder() + "/fail") && !fs::is_empty(folder() + "/fail"));
    // Each transfer had a tunnel of its own, or all shared one.
    if (closing) {
        EXPECT_EQ(proxy.tunnels().size(), names.size());
    } else {
        EXPECT_EQ(proxy.tunnels().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(KeptAliveOrClosed, BehindAProxy, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("EachAnswerEndsItsConnection")
                                               : std::string("ConnectionsKeptAlive");
                         });

// The computer's clock 20 minutes off the bucket's, behind or ahead: the first
// PUT's refusal tells the service's time, one line says by how much, and every
// file goes up with the clock still wrong.
class ClockOff : public UploadNetwork, public ::testing::WithParamInterface<int> {};

TEST_P(ClockOff, EveryFileIsDeliveredAndOneLineNamesTheOffset) {
    const int minutesBehind = GetParam();
    DevServerOptions options = devServerOptions(home.root());
    options.clockOffset = std::chrono::minutes(minutesBehind);
    ASSERT_NO_FATAL_FAILURE(serve(options, false));
    queueFiles();
    start();
    ASSERT_TRUE(drained()) << queue().size() << " still queued";
    EXPECT_EQ(server->s3Objects().size(), 3u);
    EXPECT_EQ(log.mentionCount(std::string("The computer's clock is ") +
                               (minutesBehind > 0 ? "behind" : "ahead") + " by 20 minutes"),
              1);
    int skewed = 0;
    for (const auto& request : server->requests())
        skewed += request.status == 403;
    EXPECT_EQ(skewed, 1) << "only the first PUT is signed with the wrong time";
    EXPECT_FALSE(fs::exists(folder() + "/fail") && !fs::is_empty(folder() + "/fail"));
}

INSTANTIATE_TEST_SUITE_P(BehindOrAhead, ClockOff, ::testing::Values(20, -20),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param > 0 ? std::string("Behind") : std::string("Ahead");
                         });

// A sign-in sent to https and redirected to plain http sends nothing there and
// fails with one line; a redirect that stays on https is followed.
TEST_F(UploadNetwork, ASignInIsNeverRedirectedToPlainHttp) {
    if (const std::string missing = TlsFront::missingTools(); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_NO_FATAL_FAILURE(serve(devServerOptions(home.root()), true));
    TempDir plainFolder;
    DevServer plain(devServerOptions(plainFolder.path()));
    ASSERT_NE(plain.start(), 0) << plain.error();
    start();
    DevFault moved;
    moved.kind = DevFaultKind::Redirect;
    moved.pathPrefix = "/api2/login/";
    moved.location = plain.s3Endpoint();
    server->setFault(moved);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(signIn());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(desktop.count("showMainView"), 0);
    EXPECT_TRUE(plain.requests().empty()) << "the plain-http server was sent the sign-in";
    EXPECT_EQ(log.mentionCount("A redirect to " + plain.s3Endpoint() + " was refused"), 1);

    moved.location = tls->url();
    moved.count = 1;
    server->setFault(moved);
    ASSERT_TRUE(signIn());
    EXPECT_EQ(desktop.count("showMainView"), 1);
    EXPECT_TRUE(plain.requests().empty());
}

} // namespace
