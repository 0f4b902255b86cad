// The Wayland layer under a real headless sway: the toplevel list and the
// compositor's idle notice, with input typed through the virtual keyboard.
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandIdleNotifier.h"
#include "platform/wayland/WaylandToplevels.h"

#include "platform/CombinedRunningApplications.h"
#include "platform/x11/X11RunningApplications.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestEnv.h"
#include "tests/common/wayland/SwaySession.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using platform::WaylandIdleNotifier;

// One compositor per test program run; ctest runs each test in a process of its own.
class WaylandLayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sway = new SwaySession(); }
    static void TearDownTestSuite() {
        delete sway;
        sway = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(sway->ok()) << sway->error();
        sway->exportEnvironment();
    }
    // Waits for the descriptor and hands what came to the layer, until the condition holds.
    template <typename Layer>
    static bool pump(Layer& layer, const std::function<bool()>& condition,
                     std::chrono::milliseconds timeout = 5s) {
        return waitUntil(
            [&] {
                pollfd ready{layer.fd(), POLLIN, 0};
                if (ready.fd >= 0 && ::poll(&ready, 1, 10) > 0)
                    layer.dispatch();
                return condition();
            },
            timeout);
    }
    static std::unique_ptr<ChildProcess> foot(const std::string& appId) {
        return sway->spawn({"foot", "--app-id=" + appId, "-o", "colors.background=00ff00", "sleep", "600"});
    }
    static bool contains(const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    static SwaySession* sway;
    LogCapture log;
};
SwaySession* WaylandLayerTest::sway = nullptr;

TEST_F(WaylandLayerTest, ToplevelsListNativeAndXWaylandWindowsInOpeningOrderAndDropClosedOnes) {
    platform::WaylandToplevels toplevels;
    ASSERT_TRUE(toplevels.open());
    EXPECT_TRUE(toplevels.localizedNames().empty());

    auto first = foot("moxtrel.first");
    ASSERT_TRUE(pump(toplevels, [&] { return contains(toplevels.localizedNames(), "moxtrel.first"); }));
    auto second = foot("moxtrel.second");
    auto xterm = sway->spawn({"xterm", "-class", "MoxtrelXTerm", "-e", "sleep", "600"});
    ASSERT_TRUE(pump(toplevels, [&] { return toplevels.localizedNames().size() == 3; }))
        << ::testing::PrintToString(toplevels.localizedNames());
    const auto names = toplevels.localizedNames();
    EXPECT_EQ(names[0], "moxtrel.first");
    EXPECT_TRUE(contains(names, "moxtrel.second"));
    // sway gives an XWayland window its X class as its app id.
    EXPECT_TRUE(contains(names, "MoxtrelXTerm"));

    // With the X clients, the XWayland window is named once.
    platform::X11RunningApplications x11(sway->xDisplay());
    ASSERT_TRUE(waitUntil([&] { return contains(x11.localizedNames(), "MoxtrelXTerm"); }));
    platform::CombinedRunningApplications combined({&x11, &toplevels});
    const auto all = combined.localizedNames();
    EXPECT_EQ(std::count(all.begin(), all.end(), "MoxtrelXTerm"), 1) << ::testing::PrintToString(all);
    EXPECT_TRUE(contains(all, "moxtrel.first") && contains(all, "moxtrel.second"));

    first.reset();
    EXPECT_TRUE(pump(toplevels, [&] { return !contains(toplevels.localizedNames(), "moxtrel.first"); }));
    EXPECT_TRUE(contains(toplevels.localizedNames(), "moxtrel.second"));
}

TEST_F(WaylandLayerTest, IdleNoticeComesAfterAQuietSecondAndTypingEndsIt) {
    platform::WaylandConnection connection;
    // sway 1.7 has KDE's protocol only.
    EXPECT_EQ(WaylandIdleNotifier::offered(connection), WaylandIdleNotifier::Protocol::KdeIdle);

    std::vector<bool> changes;
    WaylandIdleNotifier notifier([&](bool idle) { changes.push_back(idle); });
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_EQ(notifier.open(1000ms), WaylandIdleNotifier::Protocol::KdeIdle);
    ASSERT_TRUE(pump(
        notifier, [&] { return !changes.empty(); }, 5s));
    EXPECT_TRUE(changes[0]) << "idle first";
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 900ms);

    ASSERT_EQ(std::system(("env WAYLAND_DISPLAY=" + sway->waylandDisplay() + " wtype a").c_str()), 0);
    ASSERT_TRUE(pump(notifier, [&] { return changes.size() >= 2; }));
    EXPECT_FALSE(changes[1]) << "resumed by typing";
    // And quiet again a second later.
    ASSERT_TRUE(pump(notifier, [&] { return changes.size() >= 3; }));
    EXPECT_TRUE(changes[2]);
}

TEST_F(WaylandLayerTest, LosingTheCompositorEndsWatchingWithOneLogLine) {
    WaylandIdleNotifier notifier([](bool) {});
    ASSERT_NE(notifier.open(1000ms), WaylandIdleNotifier::Protocol::None);
    platform::WaylandToplevels toplevels;
    ASSERT_TRUE(toplevels.open());
    delete sway;
    sway = nullptr;
    EXPECT_TRUE(pump(notifier, [&] { return notifier.fd() < 0; }));
    EXPECT_TRUE(pump(toplevels, [&] { return toplevels.fd() < 0; }));
    notifier.dispatch();
    const auto lines = log.texts();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Idle notice: lost") == 0; }),
              1);
    EXPECT_TRUE(log.mentions("Running applications: lost the connection to the Wayland compositor"));
    EXPECT_TRUE(toplevels.localizedNames().empty());

    // No compositor at all: nothing to open, said once each.
    setenv("WAYLAND_DISPLAY", "moxtrel-no-such-compositor", 1);
    EXPECT_EQ(notifier.open(1000ms), WaylandIdleNotifier::Protocol::None);
    EXPECT_FALSE(toplevels.open());
    EXPECT_TRUE(
        log.mentions("Idle notice: cannot connect to the Wayland compositor moxtrel-no-such-compositor"));
}

} // namespace
