#include "platform/x11/X11ActivityMonitor.h"
#include "tests/common/x11/TestXClient.h"
#include "tests/common/x11/XvfbServer.h"
#include "tests/common/LogCapture.h"
#include "tests/desktop/DesktopEnvironment.h"
#include "ui/desktop/GlobalActivityMonitor.h"
#include "ui/desktop/LocalActivityMonitor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <memory>

namespace {

using Argv = std::vector<std::string>;

// The pointer rests on a window of another client, away from the screen's edges.
class OtherClientWindow {
public:
    OtherClientWindow() : client(DesktopEnvironment::display()) {
        window = client.createWindow(true, std::string("other\0Other\0", 12));
        client.sync();
        DesktopEnvironment::run({"xdotool", "mousemove", "--sync", "400", "300"});
    }

private:
    TestXClient client;
    std::uint32_t window = 0;
};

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

int linesMentioning(const LogCapture& log, const std::string& fragment) {
    int lines = 0;
    for (const auto& text : log.texts())
        lines += text.find(fragment) != std::string::npos;
    return lines;
}

// Reads until nothing is left on the connection; xdotool has synced before it exits,
// so every event it caused is on the socket by then.
void drain(platform::X11ActivityMonitor& monitor) {
    pollfd ready{monitor.fd(), POLLIN, 0};
    do
        monitor.dispatch();
    while (poll(&ready, 1, 0) > 0);
}

TEST(X11ActivityMonitorTest, CountsKeysAndMotionButNotClicksDragsOrScrolling) {
    OtherClientWindow other;
    int count = 0;
    platform::X11ActivityMonitor monitor([&] { ++count; });
    ASSERT_TRUE(monitor.open(DesktopEnvironment::display()));
    ASSERT_GE(monitor.fd(), 0);
    drain(monitor);
    for (const InputCase& input : kInputCases) {
        count = 0;
        ASSERT_TRUE(DesktopEnvironment::run(input.xdotool)) << input.name;
        drain(monitor);
        if (input.counts)
            EXPECT_GE(count, 1) << input.name;
        else
            EXPECT_EQ(count, 0) << input.name;
    }
    // A drag's held button was let go: motion counts again.
    count = 0;
    ASSERT_TRUE(DesktopEnvironment::run({"xdotool", "mousemove_relative", "--", "-5", "-5"}));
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
    EXPECT_EQ(linesMentioning(log, "lost the connection to the X server"), 1);
}

TEST(GlobalActivityMonitorTest, KeyAndMotionInAnotherClientReachTheHandler) {
    OtherClientWindow other;
    int count = 0;
    GlobalActivityMonitor monitor([&] { ++count; });
    ASSERT_TRUE(monitor.isWatching());
    ASSERT_TRUE(DesktopEnvironment::run({"xdotool", "key", "b"}));
    EXPECT_TRUE(DesktopEnvironment::waitFor([&] { return count >= 1; }));
    count = 0;
    ASSERT_TRUE(DesktopEnvironment::run({"xdotool", "mousemove_relative", "--", "10", "0"}));
    EXPECT_TRUE(DesktopEnvironment::waitFor([&] { return count >= 1; }));
}

TEST(GlobalActivityMonitorTest, UnderWaylandSaysOnceThatOnlyXInputIsSeen) {
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    LogCapture log;
    {
        GlobalActivityMonitor first([] {});
        GlobalActivityMonitor second([] {});
        EXPECT_TRUE(second.isWatching());
    }
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(linesMentioning(log, "Wayland"), 1);
}

TEST(GlobalActivityMonitorTest, WithoutDisplayWatchesNothing) {
    LogCapture log;
    GlobalActivityMonitor monitor([] {}, ":9877");
    EXPECT_FALSE(monitor.isWatching());
    EXPECT_TRUE(log.mentions(":9877"));
}

// The application's own windows: an event filter sees each input event once, at the window.
TEST(LocalActivityMonitorTest, CountsKeyPressesAndButtonlessMovesOnly) {
    QWidget widget;
    widget.resize(200, 100);
    widget.show();
    QWindow* window = widget.windowHandle();
    ASSERT_NE(window, nullptr);
    int count = 0;
    LocalActivityMonitor monitor([&] { ++count; });
    const QPointF at(10, 10);
    struct Case {
        const char* name;
        std::function<QEvent*()> make;
        int counted;
    } cases[] = {
        {"key press", [] { return new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"); }, 1},
        {"key release", [] { return new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a"); }, 0},
        {"move", [&] { return new QMouseEvent(QEvent::MouseMove, at, at, at, Qt::NoButton, {}, {}); }, 1},
        {"drag",
         [&] { return new QMouseEvent(QEvent::MouseMove, at, at, at, Qt::NoButton, Qt::LeftButton, {}); }, 0},
        {"click",
         [&] {
             return new QMouseEvent(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton, {});
         },
         0},
        {"wheel",
         [&] {
             return new QWheelEvent(at, at, {}, QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
         },
         0},
    };
    for (const auto& c : cases) {
        count = 0;
        std::unique_ptr<QEvent> event(c.make());
        QCoreApplication::sendEvent(window, event.get());
        EXPECT_EQ(count, c.counted) << c.name;
    }
    // Forwarded on to a widget, the same key press is not counted a second time.
    count = 0;
    QKeyEvent forwarded(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(&widget, &forwarded);
    EXPECT_EQ(count, 0);
}

TEST(LocalActivityMonitorTest, RealKeyPressIntoTheApplicationCounts) {
    QWidget widget;
    widget.resize(200, 100);
    widget.show();
    ASSERT_TRUE(DesktopEnvironment::waitFor([&] { return widget.windowHandle()->isExposed(); }));
    // The focus set directly: a window manager may hold back a window that asks for it itself.
    ASSERT_TRUE(
        DesktopEnvironment::run({"xdotool", "windowfocus", "--sync", std::to_string(widget.winId())}));
    ASSERT_TRUE(
        DesktopEnvironment::waitFor([&] { return QGuiApplication::focusWindow() == widget.windowHandle(); }));
    int count = 0;
    LocalActivityMonitor monitor([&] { ++count; });
    ASSERT_TRUE(DesktopEnvironment::run({"xdotool", "key", "c"}));
    EXPECT_TRUE(DesktopEnvironment::waitFor([&] { return count >= 1; }));
}

} // namespace
