// The Wayland layer under a real headless KWin 5.27: what a Plasma session
// offers the client, and its idle notice, ended by a key typed through KWin's
// own input injection (KWin has no virtual keyboard protocol for wtype).
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandIdleNotifier.h"

#include "tests/common/TestEnv.h"
#include "tests/common/kde/KWinSession.h"

#include <gtest/gtest.h>

#include <poll.h>

namespace {

using namespace std::chrono_literals;
using platform::WaylandIdleNotifier;

bool pump(WaylandIdleNotifier& notifier, const std::function<bool()>& condition) {
    return waitUntil(
        [&] {
            pollfd ready{notifier.fd(), POLLIN, 0};
            if (ready.fd >= 0 && ::poll(&ready, 1, 10) > 0)
                notifier.dispatch();
            return condition();
        },
        5s);
}

TEST(KWinWaylandLayer, IdleNoticeComesAfterAQuietSecondAndAKeyFromKWinsFakeInputEndsIt) {
    KWinSession kde({.fakeInputPrograms = {MOXTREL_KWIN_FAKE_KEY}});
    ASSERT_TRUE(kde.ok()) << kde.error();
    const platform::WaylandConnection connection(kde.waylandDisplay());
    // Both idle protocols, the better one chosen; no toplevel list, no virtual keyboard.
    EXPECT_NE(connection.find("org_kde_kwin_idle"), nullptr);
    EXPECT_EQ(WaylandIdleNotifier::offered(connection), WaylandIdleNotifier::Protocol::ExtIdleNotify);
    EXPECT_EQ(connection.find("zwlr_foreign_toplevel_manager_v1"), nullptr);
    EXPECT_EQ(connection.find("zwp_virtual_keyboard_manager_v1"), nullptr);

    std::vector<bool> changes;
    WaylandIdleNotifier notifier([&](bool idle) { changes.push_back(idle); });
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_EQ(notifier.open(1000ms, kde.waylandDisplay()), WaylandIdleNotifier::Protocol::ExtIdleNotify);
    ASSERT_TRUE(pump(notifier, [&] { return !changes.empty(); }));
    EXPECT_TRUE(changes[0]) << "idle first";
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 900ms);

    ASSERT_EQ(kde.spawn({MOXTREL_KWIN_FAKE_KEY})->end(0, 10s), 0) << "KWin refused the fake key";
    ASSERT_TRUE(pump(notifier, [&] { return changes.size() >= 2; }));
    EXPECT_FALSE(changes[1]) << "resumed by the key";
    // And quiet again a second later.
    ASSERT_TRUE(pump(notifier, [&] { return changes.size() >= 3; }));
    EXPECT_TRUE(changes[2]);
}

} // namespace
