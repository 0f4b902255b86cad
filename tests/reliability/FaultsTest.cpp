// The real engine against the stand-in's fault switches: each fault on each
// of the four endpoints, with several captures queued. Nothing may crash, the
// tick goes on, the queue backs off and resumes, and once the fault clears
// every file arrives byte for byte and the queue is empty.
#include "tests/engine/EngineFixture.h"
#include "tests/reliability/QueuedFiles.h"

#include "net/CCurl.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

enum class Endpoint { Login, Projects, UploadFile, S3Put };

struct Case {
    DevFaultKind kind;
    Endpoint endpoint;
};

std::string endpointName(Endpoint e) {
    switch (e) {
    case Endpoint::Login:
        return "Login";
    case Endpoint::Projects:
        return "Projects";
    case Endpoint::UploadFile:
        return "UploadFile";
    case Endpoint::S3Put:
        return "S3Put";
    }
    return "?";
}

std::string kindName(DevFaultKind kind) {
    switch (kind) {
    case DevFaultKind::Error500:
        return "Status500";
    case DevFaultKind::Close:
        return "Closed";
    case DevFaultKind::Stall:
        return "Stall";
    case DevFaultKind::Dead:
        return "ServiceDown";
    case DevFaultKind::Garbage:
        return "GarbageBody";
    case DevFaultKind::Error500Quoting:
        return "Status500QuotingSuccess";
    case DevFaultKind::WrongEtag:
        return "WrongEtag";
    case DevFaultKind::Refuse:
        return "Refused";
    case DevFaultKind::OpaqueEtag:
        return "OpaqueEtag";
    case DevFaultKind::Redirect:
        return "Redirect";
    case DevFaultKind::None:
        break;
    }
    return "None";
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << kindName(c.kind) << " on " << endpointName(c.endpoint);
}

class Faults : public ::testing::TestWithParam<Case>, public ServedEngine {
protected:
    Faults() {
        // A silent service is given up on within seconds instead of a minute.
        saved = CCurl::lowSpeedLimit();
        CCurl::setLowSpeedLimit({1, 1});
        // The queue's waits in milliseconds instead of seconds; its own timer ends them.
        app.uploadQueue.retryStep = std::chrono::milliseconds(2);
        for (int i = 0; i < 3; ++i)
            files.addCapture(folder(), "1001_501_" + std::to_string(1400000000 + 600 * i) + "_600", i);
    }
    ~Faults() override { CCurl::setLowSpeedLimit(saved); }

    std::string prefix(Endpoint e) const {
        switch (e) {
        case Endpoint::Login:
            return "/api2/login/";
        case Endpoint::Projects:
            return "/api2/userjobs/";
        case Endpoint::UploadFile:
            return "/api2/upload_file/";
        case Endpoint::S3Put:
            return server.options().bucketPath;
        }
        return "/";
    }
    int hits() const {
        int n = 0;
        for (const auto& r : server.requests())
            n += !r.fault.empty();
        return n;
    }
    std::int64_t seconds() const { return app.secondsToday.load(); }

    // One tick must finish on the main service thread whatever the network does.
    void tickAndCheck() {
        desktop.idle = 0; // someone is at the keyboard: no idle stop
        const std::int64_t before = seconds();
        tick();
        EXPECT_EQ(seconds(), before + 1) << "the tick did not run";
        onService([&] { ticksWhileUploading += app.uploadBusy; });
    }
    // Ticks until the condition holds, noting each wait of the queue.
    bool tickUntil(const std::function<bool()>& condition) {
        auto nextTick = std::chrono::steady_clock::now();
        return waitUntil(
            [&] {
                // A tick every 10 ms of waiting: the work day runs on at a glance.
                if (std::chrono::steady_clock::now() >= nextTick) {
                    tickAndCheck();
                    nextTick += std::chrono::milliseconds(10);
                }
                // The delay stays set until an upload succeeds, so a sample sees it.
                onService([&] { queueWaited = queueWaited || app.uploadQueue.retryDelay > 0; });
                desktop.drain();
                return condition();
            },
            std::chrono::seconds(30));
    }
    // No file has left the queue without reaching the service. The queue is
    // read first: a file missing from both is lost, whatever moved in between.
    void expectNothingLost() {
        const auto queued = queue();
        for (const auto& name : files.notArrived(server))
            EXPECT_TRUE(std::find(queued.begin(), queued.end(), folder() + "/logs/" + name) != queued.end())
                << "gone from the queue, never arrived: " << name;
    }
    void signIn() {
        const int replies = desktop.count("spinner:stop");
        app.login(kDevDemoEmail, kDevDemoPassword, "0", false);
        ASSERT_TRUE(tickUntil([&] { return desktop.count("spinner:stop") > replies; }));
    }
    void askForProjects() {
        const int replies = desktop.count("title:Refresh Projects List");
        CUser who;
        {
            std::lock_guard lock(g_recordsMutex);
            who = user;
        }
        onService([&] { app.requestProjects(who); });
        ASSERT_TRUE(tickUntil([&] { return desktop.count("title:Refresh Projects List") > replies; }));
    }

    CCurl::LowSpeedLimit saved;
    QueuedFiles files;
    bool queueWaited = false;
    int ticksWhileUploading = 0;
};

TEST_P(Faults, TheClientRidesItOutAndEveryFileArrivesIntact) {
    const Case c = GetParam();
    // A stall answers in the end, late; every other fault fails the request.
    const bool answersLate = c.kind == DevFaultKind::Stall;
    // A 200 that does not confirm the file, or bytes the bucket found damaged,
    // refuse that file alone: the queue tries it again without waiting, since
    // the service itself answers.
    const bool serviceFails = c.kind != DevFaultKind::Garbage && c.kind != DevFaultKind::WrongEtag;
    // A silent service costs seconds a request (libcurl's speed window): as few as prove it.
    const int attempts = c.kind == DevFaultKind::Dead ? 1 : 2;
    DevFault f = fault(c.kind, -1, prefix(c.endpoint));
    f.stall = std::chrono::milliseconds(400);
    server.setFault(f);
    start();

    // While the fault holds.
    switch (c.endpoint) {
    case Endpoint::Login:
        for (int attempt = 0; attempt < (answersLate ? 1 : attempts); ++attempt)
            ASSERT_NO_FATAL_FAILURE(signIn());
        EXPECT_EQ(desktop.count("showMainView"), answersLate ? 1 : 0)
            << "a failed sign-in was taken for a success";
        break;
    case Endpoint::Projects:
        ASSERT_NO_FATAL_FAILURE(signIn());
        EXPECT_EQ(desktop.count("showMainView"), 1);
        ASSERT_NO_FATAL_FAILURE(askForProjects());
        EXPECT_EQ(desktop.count("addProject:Demo project|active"), answersLate ? 1 : 0);
        break;
    case Endpoint::UploadFile:
    case Endpoint::S3Put:
        ASSERT_TRUE(tickUntil([&] { return hits() >= 3; })) << "the queue stopped trying";
        if (answersLate) {
            EXPECT_GT(ticksWhileUploading, 10) << "the tick waited for a stalled upload";
        } else if (serviceFails) {
            EXPECT_TRUE(queueWaited) << "the queue never waited for the failing service";
        }
        break;
    }
    // The stand-in logs a request once its connection ends, which may be after the client gave up.
    EXPECT_TRUE(tickUntil([&] { return hits() >= 1; })) << "the fault never struck";
    expectNothingLost();

    // The fault clears: everything resumes.
    server.clearFault();
    if (c.endpoint == Endpoint::Login || c.endpoint == Endpoint::Projects) {
        ASSERT_NO_FATAL_FAILURE(signIn());
        EXPECT_GE(desktop.count("showMainView"), 1);
        ASSERT_NO_FATAL_FAILURE(askForProjects());
        EXPECT_GE(desktop.count("addProject:Demo project|active"), 1);
    }
    ASSERT_TRUE(tickUntil([&] { return queue().empty() && files.missingFrom(server).empty(); }))
        << files.missingFrom(server) << "still queued: " << queue().size();
    EXPECT_EQ(files.strayIn(server), "");
    EXPECT_TRUE(fs::is_empty(folder() + "/logs"));
    EXPECT_FALSE(fs::exists(folder() + "/fail") && !fs::is_empty(folder() + "/fail"))
        << "a file was set aside over a passing fault";
    onService([&] {
        EXPECT_FALSE(app.uploadBusy);
        EXPECT_EQ(app.pendingFiles, 0);
    });
}

// The web API's requests do not queue behind an upload: with the S3 PUT of a
// capture stalled, the sign-in and the project list are answered while that
// PUT still waits, and the queue then goes on in its order.
class StalledUpload : public ::testing::Test, public ServedEngine {
protected:
    StalledUpload() { files.addCapture(folder(), "1001_501_1400000000_600", 0); }

    bool s3Answered() const {
        for (const auto& r : server.requests())
            if (r.target.rfind(server.options().bucketPath, 0) == 0)
                return true;
        return false;
    }
    // The path of the upload in flight; empty when none is.
    std::string uploading() {
        std::string path;
        onService([&] { path = app.uploadBusy ? app.uploadPath : std::string(); });
        return path;
    }
    // Waits for the desktop event to be seen more than before times; true when it came while the PUT still
    // waited.
    bool answeredDuringTheStall(const std::string& event, int before, const std::string& stalled) {
        bool during = false;
        EXPECT_TRUE(waitUntil([&] {
            desktop.drain();
            if (desktop.count(event) == before)
                return false;
            during = uploading() == stalled && !s3Answered();
            return true;
        }));
        return during;
    }

    QueuedFiles files;
};

TEST_F(StalledUpload, SignInAndTheProjectListAreAnsweredWhileTheS3PutStalls) {
    DevFault f = fault(DevFaultKind::Stall, 1, server.options().bucketPath);
    f.stall = std::chrono::milliseconds(3000);
    server.setFault(f);
    start();
    // The activity log may go first; then the image's PUT stalls.
    std::string stalled;
    ASSERT_TRUE(waitUntil([&] {
        stalled = uploading();
        return !stalled.empty() && !stalled.ends_with(".txt");
    }));
    const auto began = std::chrono::steady_clock::now();
    app.login(kDevDemoEmail, kDevDemoPassword, "0", false);
    EXPECT_TRUE(answeredDuringTheStall("spinner:stop", 0, stalled)) << "the sign-in waited for the upload";
    EXPECT_EQ(desktop.count("showMainView"), 1);
    // The sign-in asked for the project list; a refresh asks again.
    EXPECT_TRUE(answeredDuringTheStall("title:Refresh Projects List", 0, stalled));
    CUser who;
    {
        std::lock_guard lock(g_recordsMutex);
        who = user;
    }
    onService([&] { app.requestProjects(who); });
    EXPECT_TRUE(answeredDuringTheStall("title:Refresh Projects List", 1, stalled));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(3000));

    ASSERT_TRUE(waitUntil([&] { return queue().empty() && files.missingFrom(server).empty(); },
                          std::chrono::seconds(30)))
        << files.missingFrom(server);
    EXPECT_EQ(files.strayIn(server), "");
}

std::vector<Case> allCases() {
    std::vector<Case> out;
    for (Endpoint e : {Endpoint::Login, Endpoint::Projects, Endpoint::UploadFile, Endpoint::S3Put}) {
        for (DevFaultKind k : {DevFaultKind::Error500, DevFaultKind::Error500Quoting, DevFaultKind::Close,
                               DevFaultKind::Stall, DevFaultKind::Dead}) {
            out.push_back({k, e});
        }
        // A 200 with a garbage body; on S3 that 200 carries no ETag, and one more
        // kind is a body damaged on the way, which the bucket refuses by its Content-MD5.
        out.push_back({DevFaultKind::Garbage, e});
        if (e == Endpoint::S3Put)
            out.push_back({DevFaultKind::WrongEtag, e});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(EachFaultOnEachEndpoint, Faults, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return kindName(info.param.kind) + "On" + endpointName(info.param.endpoint);
                         });

// A file the service refuses with a 4xx that will not change is set aside in
// "fail" after a few passes over an hour of the engine's clock, with one line,
// and nothing is deleted; a burst of such refusals sets nothing aside, and a
// timeout or a rate limit (408, 429) never does. A successful sign-in puts
// what was set aside back into the queue, and it arrives once it is accepted.
TEST(LastingRefusals, AFileRefusedForAnHourIsSetAsideAndTheRestArrive) {
    const struct {
        int status;
        bool onS3;
        bool setAside;
    } rows[] = {{403, true, true}, {404, false, true}, {429, true, false}, {408, false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.status) + (row.onS3 ? " on S3" : " on the web API"));
        ServedEngine h;
        h.app.uploadQueue.retryStep = std::chrono::milliseconds(2);
        QueuedFiles files;
        for (int i = 0; i < 2; ++i)
            files.addCapture(h.folder(), "1001_501_" + std::to_string(1400000000 + 600 * i) + "_600", i);
        // The first capture's images, or every activity log.
        const std::string refused = row.onS3 ? h.server.options().bucketPath + "/1001/501/1400000000_600_"
                                             : std::string("/api2/upload_file/");
        DevFault f = EngineHarness::fault(DevFaultKind::Refuse, -1, refused);
        f.status = row.status;
        h.server.setFault(f);
        const int refusedFiles = row.onS3 ? 3 : 2;
        auto refusals = [&] {
            int n = 0;
            for (const auto& r : h.server.requests())
                n += !r.fault.empty();
            return n;
        };
        auto inFail = [&] {
            std::vector<std::string> names;
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(h.folder() + "/fail", error))
                names.push_back(entry.path().filename().string());
            return names;
        };
        auto passesOfAll = [&](int passes) {
            return waitUntil(
                [&] {
                    h.settle();
                    return refusals() >= passes * UploadQueue::kAttemptsPerFile * refusedFiles;
                },
                std::chrono::seconds(30));
        };
        h.start();
        // A burst of passes, far more than the three, within seconds of the clock.
        ASSERT_TRUE(passesOfAll(2 * UploadQueue::kRefusedPassesBeforeFail)) << "refusals " << refusals();
        EXPECT_TRUE(inFail().empty()) << "a burst of refusals set a file aside";
        EXPECT_EQ(h.queue().size(), static_cast<size_t>(refusedFiles));
        // The refusals go on past the hour.
        h.nowMs +=
            std::chrono::duration_cast<std::chrono::milliseconds>(UploadQueue::kLastingRefusalSpan).count();
        const int before = refusals();
        // A file set aside may need fewer refusals than a whole pass: the pass under way when the
        // clock moved may have counted some of them already.
        ASSERT_TRUE(waitUntil(
            [&] {
                h.settle();
                if (row.setAside)
                    return h.queue().empty();
                return refusals() >= before + UploadQueue::kAttemptsPerFile * refusedFiles &&
                       h.queue().size() == static_cast<size_t>(refusedFiles);
            },
            std::chrono::seconds(30)))
            << "refusals " << refusals() << ", queued " << h.queue().size();
        EXPECT_EQ(inFail().size(), row.setAside ? static_cast<size_t>(refusedFiles) : 0u);
        int lines = 0;
        for (const auto& line : h.log.lines())
            lines += line.find("Set ") != std::string::npos &&
                     line.find("the service refused it with status " + std::to_string(row.status)) !=
                         std::string::npos;
        EXPECT_EQ(lines, row.setAside ? refusedFiles : 0);
        if (row.setAside) {
            // No further request for a file set aside.
            const int settled = refusals();
            h.settle();
            EXPECT_EQ(refusals(), settled);
            for (const auto& name : inFail())
                EXPECT_FALSE(readBytes(h.folder() + "/fail/" + name).empty()) << name;
        }
        h.server.clearFault();
        if (row.setAside) {
            // The refusal has passed: a sign-in puts the files back, and they arrive.
            const int replies = h.desktop.count("spinner:stop");
            h.app.login(kDevDemoEmail, kDevDemoPassword, "0", false);
            ASSERT_TRUE(waitUntil([&] {
                h.desktop.drain();
                return h.desktop.count("spinner:stop") > replies;
            }));
            EXPECT_TRUE(h.log.mentions("set aside in fail go back into the queue"));
        }
        ASSERT_TRUE(waitUntil([&] { return h.queue().empty() && files.notArrived(h.server).empty(); },
                              std::chrono::seconds(30)))
            << files.missingFrom(h.server);
        EXPECT_TRUE(inFail().empty());
    }
}

} // namespace
