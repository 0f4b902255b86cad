#include "platform/x11/X11ActivityMonitor.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/LogCapture.h"
#include "tests/common/x11/OtherClientWindow.h"
#include "tests/common/x11/XvfbServer.h"
#include "tests/platform/PlatformEnvironment.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Argv = std::vector<std::string>;

struct InputCase {
    const char* name;
    Argv xdotool;
    bool counts;
};

// XTest input as the user would make it; an absolute warp (the set-up) makes no raw motion.
const InputCase kInputCases[] = {
    {"key press", {"xdotool", "key", "a"}, true},
    {"relative motion", {"xdotool", "mousemove_relative", "--", "15", "10"}, true},
    {"click", {"xdotool", "click", "1"}, false},
    {"drag", {"xdotool", "mousedown", "1", "mousemove_relative", "20", "20", "mouseup", "1"}, false},
    {"wheel scroll", {"xdotool", "click", "4", "click", "5", "click", "6", "click", "7"}, false},
};

// Reads until nothing is left on the connection; xdotool has synced before it exits,
// so every event it caused is on the socket by then.
void drain(platform::X11ActivityMonitor& monitor) {
    pollfd ready{monitor.fd(), POLLIN, 0};
    do
        monitor.dispatch();
    while (poll(&ready, 1, 0) > 0);
}

TEST(X11ActivityMonitorTest, CountsKeysAndMotionButNotClicksDragsOrScrolling) {
    OtherClientWindow other(PlatformEnvironment::display());
    int count = 0;
    platform::X11ActivityMonitor monitor([&] { ++count; });
    ASSERT_TRUE(monitor.open(PlatformEnvironment::display()));
    ASSERT_GE(monitor.fd(), 0);
    drain(monitor);
    for (const InputCase& input : kInputCases) {
        count = 0;
        ASSERT_EQ(ChildProcess::run(input.xdotool), 0) << input.name;
        drain(monitor);
        if (input.counts)
            EXPECT_GE(count, 1) << input.name;
        else
            EXPECT_EQ(count, 0) << input.name;
    }
    // A drag's held button was let go: motion counts again.
    count = 0;
    ASSERT_EQ(ChildProcess::run({"xdotool", "mousemove_relative", "--", "-5", "-5"}), 0);
    drain(monitor);
    EXPECT_GE(count, 1);
}

TEST(X11ActivityMonitorTest, NoDisplayIsOneLogLineAndNoDescriptor) {
    LogCapture log;
    platform::X11ActivityMonitor monitor([] {});
    EXPECT_FALSE(monitor.open(":9876"));
    EXPECT_EQ(monitor.fd(), -1);
    monitor.dispatch();
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_TRUE(log.mentions(":9876"));
}

TEST(X11ActivityMonitorTest, ServerGoingAwayIsLoggedAndDoesNotEndTheProcess) {
    auto server = std::make_unique<XvfbServer>(std::vector<std::string>{"640x480x24"});
    ASSERT_FALSE(server->display().empty());
    LogCapture log;
    platform::X11ActivityMonitor monitor([] {});
    ASSERT_TRUE(monitor.open(server->display()));
    const int fd = monitor.fd();
    server.reset();
    pollfd ended{fd, POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, 10000), 1);
    monitor.dispatch();
    EXPECT_EQ(monitor.fd(), -1);
    monitor.dispatch();
    EXPECT_EQ(log.mentionCount("lost the connection to the X server"), 1);
}

} // namespace
