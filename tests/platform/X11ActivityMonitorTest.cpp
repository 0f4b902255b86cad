#include "platform/x11/X11ActivityMonitor.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/LogCapture.h"
#include "tests/common/x11/OtherClientWindow.h"
#include "tests/common/x11/XvfbServer.h"
#include "tests/platform/PlatformEnvironment.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <functional>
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

// A second pointer on the display, as a mouse plugged in beside the first: a
// master of its own with its XTEST slave, which this client drives through
// XTest. Removed with the object, or earlier by unplug().
class SecondPointer {
public:
    explicit SecondPointer(Display* display) : display(display) {
        XIAddMasterInfo add{XIAddMaster, const_cast<char*>("moxtrel-second"), True, True};
        XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
        XSync(display, False);
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        for (int d = 0; d < count; ++d) {
            const std::string name = devices[d].name;
            if (name == "moxtrel-second pointer")
                master = devices[d].deviceid;
            else if (name == "moxtrel-second XTEST pointer")
                slave = XOpenDevice(display, devices[d].deviceid);
        }
        XIFreeDeviceInfo(devices);
    }
    ~SecondPointer() { unplug(); }
    bool ok() const { return master != 0 && slave; }

    void press(unsigned int button) {
        XTestFakeDeviceButtonEvent(display, slave, button, True, nullptr, 0, CurrentTime);
        XSync(display, False);
    }
    void move() {
        int by[2] = {7, 5};
        XTestFakeDeviceMotionEvent(display, slave, True, 0, by, 2, CurrentTime);
        XSync(display, False);
    }
    // Gone with its button still down: no release ever comes.
    void unplug() {
        if (slave)
            XCloseDevice(display, slave);
        slave = nullptr;
        if (master == 0)
            return;
        XIRemoveMasterInfo remove{XIRemoveMaster, master, XIFloating, 0, 0};
        XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
        XSync(display, False);
        master = 0;
    }

private:
    Display* display;
    int master = 0;
    XDevice* slave = nullptr;
};

TEST(X11ActivityMonitorTest, AButtonHeldOnAPointerThatIsUnpluggedLeavesNoDragBehind) {
    XvfbServer server({"640x480x24"});
    ASSERT_FALSE(server.display().empty());
    std::unique_ptr<Display, int (*)(Display*)> input(XOpenDisplay(server.display().c_str()), XCloseDisplay);
    ASSERT_TRUE(input);
    int count = 0;
    platform::X11ActivityMonitor monitor([&] { ++count; });
    ASSERT_TRUE(monitor.open(server.display()));
    auto movesCount = [&](const std::function<void()>& move) {
        drain(monitor);
        count = 0;
        move();
        drain(monitor);
        return count > 0;
    };
    auto coreMove = [&] {
        XTestFakeRelativeMotionEvent(input.get(), 10, 10, CurrentTime);
        XSync(input.get(), False);
    };

    auto second = std::make_unique<SecondPointer>(input.get());
    ASSERT_TRUE(second->ok()) << "no second pointer (XIChangeHierarchy)";
    ASSERT_TRUE(movesCount([&] { second->move(); }));
    second->press(1);
    // Its own motion is a drag; the first pointer's is not.
    EXPECT_FALSE(movesCount([&] { second->move(); }));
    EXPECT_TRUE(movesCount(coreMove));

    // Unplugged with the button down. (Xvfb lets go of a removed device's
    // buttons itself; a release that never comes is the filter's own test.)
    second->unplug();
    EXPECT_TRUE(movesCount(coreMove));
    // Plugged in again (the server gives the ids out anew): nothing held.
    second = std::make_unique<SecondPointer>(input.get());
    ASSERT_TRUE(second->ok());
    EXPECT_TRUE(movesCount([&] { second->move(); }));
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
