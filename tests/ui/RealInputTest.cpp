// The work session with the real XInput2 monitor the delegate installs, fed by
// XTest input in another client's window, as a worker at another application.
#include "tests/ui/UiEnvironment.h"
#include "tests/ui/UiFixture.h"

#include "engine/Globals.h"
#include "tests/common/x11/TestXClient.h"
#include "ui/desktop/GlobalActivityMonitor.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <cstdlib>

namespace {

// Runs to the end: xdotool syncs before it exits, so the events it made are
// on every client's socket by then.
bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

class RealInputTest : public UiTest {
protected:
    void SetUp() override {
        launch();
        signIn();
        delegate->makeGlobalMonitor = [this](std::function<void()> handler) -> std::unique_ptr<QObject> {
            // The delegate's own handler, with a record of the count each call found.
            return std::make_unique<GlobalActivityMonitor>([this, handler] {
                seen.push_back(delegate->idleDuration());
                handler();
            });
        };
        // Keys and the pointer go to another client's window, never to ours.
        ASSERT_NE(other, 0u);
        client.sync();
        const std::string id = std::to_string(other);
        // openbox focuses our window when it maps it, perhaps only now: ask it
        // for the other one, and wait until X's focus is there.
        ASSERT_TRUE(waitFor(
            [&] {
                return run("timeout 5 xdotool windowactivate --sync " + id + " >/dev/null 2>&1") &&
                       run("test \"$(xdotool getwindowfocus)\" = " + id);
            },
            30000));
        ASSERT_TRUE(run("xdotool mousemove --window " + id + " --sync 50 30"));
        clickWorkButton();
        ASSERT_TRUE(waitFor([&] { return text(delegate->statusText()) == "Working"; }));
        QCoreApplication::processEvents();
        seen.clear();
    }
    bool ticking() {
        CMXApp* app = g_app.load();
        const auto before = app->secondsToday.load();
        return waitFor([&] { return app->secondsToday.load() > before; }, 5000);
    }

    TestXClient client{UiEnvironment::display()};
    std::uint32_t other = client.createWindow(true, std::string("other\0Other\0", 12));
    std::vector<std::int64_t> seen;
};

TEST_F(RealInputTest, KeysAndMovesElsewhereResetTheCountButClicksDragsAndScrollsDoNot) {
    const struct {
        const char* name;
        const char* input;
        bool counts;
    } cases[] = {
        {"key press", "key a", true},
        {"relative motion", "mousemove_relative 5 5", true},
        {"click", "click 1", false},
        {"drag", "mousedown 1 mousemove_relative 5 5 mouseup 1", false},
        {"scroll", "click 4 click 5 click 6 click 7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->setIdleDuration(50);
        seen.clear();
        ASSERT_TRUE(run(std::string("xdotool ") + c.input));
        if (c.counts) {
            EXPECT_TRUE(waitFor([&] { return delegate->idleDuration() <= 1; }));
            continue;
        }
        // One key press after it makes exactly one call; the input before it
        // is read no later than that key, so any call of its own shows up too.
        ASSERT_TRUE(run("xdotool key b"));
        ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
        QCoreApplication::processEvents();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_GE(seen[0], 50);
        EXPECT_LE(delegate->idleDuration(), 1);
    }
    // Motion counts again once the drag's button is up.
    delegate->setIdleDuration(50);
    ASSERT_TRUE(run("xdotool mousemove_relative -- -5 -5"));
    EXPECT_TRUE(waitFor([&] { return delegate->idleDuration() <= 1; }));
    EXPECT_EQ(notifications().size(), 1u); // the sign-in's only
}

TEST_F(RealInputTest, ARealTickSuspendsAtSixHundredAndARelativeMovementResumes) {
    // The setter the monitors use; the next real tick raises it to the limit.
    delegate->setIdleDuration(599);
    ASSERT_TRUE(waitFor([&] { return log.contains("Idle detected"); }));
    EXPECT_TRUE(waitFor(
        [&] { return text(delegate->statusText()) == "Idle" && delegate->workImageName() == "idle"; }));
    EXPECT_TRUE(waitFor([&] { return notifications().back() == kSuspended; }));
    EXPECT_TRUE(delegate->onIdle());
    EXPECT_EQ(text(delegate->workButton()), "Stop Work");

    // A pointer warp makes no raw motion; a relative movement does.
    ASSERT_TRUE(run("xdotool mousemove_relative -- 6 4"));
    EXPECT_TRUE(waitFor(
        [&] { return text(delegate->statusText()) == "Working" && delegate->workImageName() == "working"; }));
    EXPECT_FALSE(seen.empty()) << "resumed by the global monitor";
    EXPECT_FALSE(delegate->onIdle());
    EXPECT_EQ(notifications().back(), kRestarted);
    EXPECT_TRUE(ticking());
}

} // namespace
