// The engine on a full disk: its "sys" folder is a small tmpfs that the test
// mounts, fills and removes. The day file must catch up at the first tick
// after space comes back, the worker is told once, and the quit's write is
// tried once more.
#include "tests/engine/EngineFixture.h"

#include "support/CUtilBridge.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kToday = "2014-05-13";

class DiskFull : public ::testing::Test, public EngineHarness {
protected:
    void SetUp() override {
        sys = folder() + "/sys";
        fs::create_directories(sys);
        if (mount("moxtrel-test", sys.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
            const std::string why = std::strerror(errno);
            std::cerr << "\n*** THE FULL-DISK RUN DID NOT RUN: cannot mount a tmpfs on " << sys << ": " << why
                      << " (it needs root or CAP_SYS_ADMIN) ***\n\n";
            GTEST_SKIP() << "cannot mount a tmpfs: " << why;
        }
        mounted = true;
    }
    void TearDown() override {
        if (mounted && umount2(sys.c_str(), MNT_DETACH) != 0)
            ADD_FAILURE() << "cannot unmount " << sys << ": " << std::strerror(errno);
    }
    // Writes a filler file until the file system has no block left.
    void fill() {
        const int fd = open((sys + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        const int code = errno;
        close(fd);
        ASSERT_EQ(code, ENOSPC);
    }
    void makeRoom() { fs::remove(sys + "/filler"); }
    std::string dayFileText() { return CUtilBridge::readFile(dayFile(kToday)); }

    std::string sys;
    bool mounted = false;
};

TEST_F(DiskFull, TheDayFileCatchesUpWhenSpaceReturnsAndTheWorkerIsToldOnce) {
    user.load(R"({"user_id":"12","uniqueid":"u"})");
    start();
    onService([&] { app.secondsToday = 1000, app.nextCaptureAt = 5000, app.captureInterval = 620; });
    ASSERT_NO_FATAL_FAILURE(fill());

    // The 60-second write fails, and so does every tick's retry.
    tick(75);
    EXPECT_FALSE(fs::exists(dayFile(kToday)));
    desktop.drain();
    EXPECT_EQ(desktop.count("notify:Today's worked time cannot be saved: No space left on device"), 1);
    EXPECT_TRUE(
        log.mentions("Could not write the day file " + dayFile(kToday) + ": No space left on device"));
    for (const auto& entry : fs::directory_iterator(sys))
        EXPECT_EQ(entry.path().filename(), "filler") << "a failed write left a file behind";

    // The first tick after space returns writes the day up to that second.
    makeRoom();
    tick();
    EXPECT_EQ(dayFileText(), "1076:5000:620");

    // A quit on the full disk tries twice and does not tell the worker again.
    ASSERT_NO_FATAL_FAILURE(fill());
    tick(5);
    EXPECT_FALSE(app.saveDayFileAtQuit());
    EXPECT_EQ(dayFileText(), "1076:5000:620");
    desktop.drain();
    EXPECT_EQ(desktop.count("notify:Today's worked time cannot be saved: No space left on device"), 1);
    makeRoom();
    EXPECT_TRUE(app.saveDayFileAtQuit());
    EXPECT_EQ(dayFileText(), "1081:5000:620");
}

// Midnight on the full disk: the old day's count is kept in memory and reaches
// its file once space returns, before the new day's; the new day counts from 0.
TEST_F(DiskFull, TheOldDaysCountReachesItsFileWhenSpaceReturnsAfterMidnight) {
    const long long midnightMs = 1400025600000LL; // 2014-05-14 00:00:00 UTC
    nowMs = midnightMs - 2000;
    start();
    onService([&] { app.secondsToday = 5000, app.nextCaptureAt = 5400, app.captureInterval = 620; });
    tick();
    ASSERT_NO_FATAL_FAILURE(fill());
    nowMs = midnightMs + 500;
    tick(3);
    EXPECT_EQ(app.counters(), (DayCounters{3, 399, 620}));
    EXPECT_FALSE(fs::exists(dayFile(kToday)));
    EXPECT_FALSE(fs::exists(dayFile("2014-05-14")));

    makeRoom();
    tick();
    EXPECT_EQ(dayFileText(), "5001:5400:620");
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-14")), "4:399:620");
}

} // namespace
