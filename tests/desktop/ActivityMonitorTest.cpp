/*
 * Checks both activity monitors on a real X display. The global one must call its handler for key
 * and pointer events that xdotool injects while another client's window exists. It must also log
 * the display name and watch nothing when that display cannot be opened. The local one is fed
 * synthetic Qt events at the top-level window, where only key presses and buttonless moves count.
 * It is then given a real key press once the window has focus.
 */
#include "tests/common/LogCapture.h"
#include "tests/common/x11/OtherClientWindow.h"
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

#include <memory>

namespace {

TEST(GlobalActivityMonitorTest, KeyAndMotionInAnotherClientReachTheHandler) {
    OtherClientWindow other(DesktopEnvironment::display());
    int count = 0;
    GlobalActivityMonitor monitor([&] { ++count; });
    ASSERT_TRUE(monitor.isWatching());
    ASSERT_EQ(ChildProcess::run({"xdotool", "key", "b"}), 0);
    EXPECT_TRUE(waitFor([&] { return count >= 1; }));
    // Reset so the motion check cannot pass on a call left over from the key press.
    count = 0;
    ASSERT_EQ(ChildProcess::run({"xdotool", "mousemove_relative", "--", "10", "0"}), 0);
    EXPECT_TRUE(waitFor([&] { return count >= 1; }));
}

TEST(GlobalActivityMonitorTest, WithoutDisplayWatchesNothing) {
    LogCapture log;
    // A display name the test expects no server on; the log must name it.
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
             // A wheel step of 120 upwards with no button held, which is still not counted.
             return new QWheelEvent(at, at, {}, QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
         },
         0},
    };
    for (const auto& c : cases) {
        count = 0;
        // sendEvent does not take ownership, so the unique_ptr deletes each event once its check
        // is done.
        std::unique_ptr<QEvent> event(c.make());
        QCoreApplication::sendEvent(window, event.get());
        EXPECT_EQ(count, c.counted) << c.name;
    }
    // Forwarded on to a widget, the same key press is not counted a second time.
    count = 0;
    QKeyEvent forwarded(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    // Sent straight to the widget rather than to its window, the same kind of key press must leave
    // the count at zero.
    QCoreApplication::sendEvent(&widget, &forwarded);
    EXPECT_EQ(count, 0);
}

TEST(LocalActivityMonitorTest, RealKeyPressIntoTheApplicationCounts) {
    QWidget widget;
    widget.resize(200, 100);
    widget.show();
    // The window must be exposed before it is focused and typed into.
    ASSERT_TRUE(waitFor([&] { return widget.windowHandle()->isExposed(); }));
    // The focus set directly: a window manager may hold back a window that asks for it itself.
    ASSERT_EQ(ChildProcess::run({"xdotool", "windowfocus", "--sync", std::to_string(widget.winId())}), 0);
    // Waits until Qt itself reports the focus, so the key from xdotool reaches this window.
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == widget.windowHandle(); }));
    int count = 0;
    LocalActivityMonitor monitor([&] { ++count; });
    ASSERT_EQ(ChildProcess::run({"xdotool", "key", "c"}), 0);
    EXPECT_TRUE(waitFor([&] { return count >= 1; }));
}

} // namespace
