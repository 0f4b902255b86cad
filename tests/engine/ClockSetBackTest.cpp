// The engine's timers with the wall clock set back an hour while they wait:
// the work tick, the upload retry and the remembered sign-in's retry all run
// on the monotonic clock, so each goes on as if nothing had happened.
#include "tests/engine/EngineFixture.h"

#include "tests/common/WallClockShift.h"

#include <filesystem>

using namespace std::chrono;

namespace {

constexpr long long kSetBackSeconds = -3600;

// Sets the wall clock back and checks that the test program's clock moved.
std::unique_ptr<WallClockShift> setWallClockBack() {
    const auto before = system_clock::now();
    auto shift = std::make_unique<WallClockShift>(kSetBackSeconds);
    EXPECT_LT(system_clock::now(), before - minutes(59)) << "the wall clock did not move";
    return shift;
}

using ClockSetBack = EngineTest;

TEST_F(ClockSetBack, TheWorkTickGoesOnAtOneASecond) {
    start();
    desktop.working = true;
    app.armTimer(CMXApp::kWorkTimerId, 1);
    ASSERT_TRUE(waitUntil([&] { return app.secondsToday >= 2; }, seconds(10)));
    const auto shift = setWallClockBack();
    const std::int64_t before = app.secondsToday;
    const auto shifted = steady_clock::now();
    EXPECT_TRUE(waitUntil([&] { return app.secondsToday >= before + 3; }, seconds(20)))
        << app.secondsToday - before << " seconds counted after the wall clock was set back";
    EXPECT_GE(steady_clock::now() - shifted, milliseconds(1900));
    app.disarmTimer(CMXApp::kWorkTimerId);
    settle();
}

class ServedClockSetBack : public ::testing::Test, public ServedEngine {};

TEST_F(ServedClockSetBack, TheUploadRetryEndsOnTime) {
    std::filesystem::create_directories(folder() + "/logs");
    const std::string digest = "0123456789abcdef0123456789abcdef";
    writeBytes(folder() + "/logs/12_34_1400000000_600_" + digest + "_" + digest + "_2.09.txt", "log");
    app.uploadQueue.retryStep = milliseconds(500);
    server.setFault(fault(DevFaultKind::Error500, 1));
    start();
    const auto waiting = [&] {
        bool pending = false;
        onService([&] { pending = app.uploadQueue.retryPending; });
        return pending;
    };
    ASSERT_TRUE(waitUntil(waiting, seconds(10)));
    const auto shift = setWallClockBack();
    EXPECT_TRUE(waitUntil([&] { return queue().empty(); }, seconds(20))) << "the retry did not come";
    EXPECT_EQ(server.uploads().size(), 1u);
}

TEST_F(ClockSetBack, TheRememberedSignInsRetryEndsOnTime) {
    // Nothing listens at the web address: every try fails at once.
    app.signInRetryStep = milliseconds(100);
    ASSERT_TRUE(CUtilBridge::writeFile(CUtilBridge::appSupportPath("sys") + "/auto.conf",
                                       R"({"username":"a@b.c","password":"d","remember":"1"})"));
    start();
    EXPECT_TRUE(app.autoLogin());
    ASSERT_TRUE(waitUntil([&] { return log.mentions("it is tried again in 5 seconds"); }, seconds(10)));
    settle();
    const auto shift = setWallClockBack();
    EXPECT_TRUE(waitUntil([&] { return log.mentions("it is tried again in 10 seconds"); }, seconds(20)))
        << "the retry did not come";
}

} // namespace
