#include "tests/common/FakeDesktop.h"
#include "bridge/CAppBridge.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

namespace {

TEST(AppBridge, FormatsHoursMinutesSecondsWithHoursModulo24) {
    const std::pair<long long, std::string> rows[] = {
        {0, "00:00:00"},     {59, "00:00:59"},          {3600, "01:00:00"},  {3661, "01:01:01"},
        {86399, "23:59:59"}, {86400, "00:00:00"},       {90000, "01:00:00"}, {-1, "00:00:-1"},
        {-3661, "-1:-1:-1"}, {LLONG_MIN, "-15:-30:-8"},
    };
    for (const auto& [seconds, text] : rows)
        EXPECT_EQ(CAppBridge::formatDuration(seconds), text) << seconds;
}

TEST(AppBridge, LabelAlwaysAndBadgeOnlyDuringASession) {
    FakeDesktop desktop;
    CAppBridge bridge(&desktop);
    bridge.updateWorkedToday(0);
    desktop.working = true;
    bridge.updateWorkedToday(3661);
    desktop.working = false;
    bridge.updateWorkedToday(3662);
    EXPECT_TRUE(desktop.events().empty()); // nothing before the GUI thread runs
    desktop.drain();
    EXPECT_EQ(desktop.events(),
              (std::vector<std::string>{"badge:", "workedToday:Time Worked Today : 00:00:00 ",
                                        "badge:01:01:01", "workedToday:Time Worked Today : 01:01:01 ",
                                        "badge:", "workedToday:Time Worked Today : 01:01:02 "}));
}

TEST(AppBridge, CallsFromAnotherThreadChangeTheDisplayOnlyOnTheGuiThread) {
    FakeDesktop desktop;
    CAppBridge bridge(&desktop);
    desktop.working = true;
    std::thread([&] {
        for (int s = 1; s <= 3; ++s)
            bridge.updateWorkedToday(s);
    }).join();
    desktop.drain();
    EXPECT_EQ(desktop.offGuiThreadCalls(), 0);
    EXPECT_EQ(desktop.events().back(), "workedToday:Time Worked Today : 00:00:03 ");
    EXPECT_EQ(desktop.count("badge:00:00:02"), 1);
}

// Before the launch sets a delegate the engine still ticks: nothing may reach
// the GUI thread's queue then, where it would run against no desktop.
TEST(AppBridge, WithoutADelegateNothingIsQueuedForTheGuiThread) {
    FakeDesktop desktop; // installs the queue the GUI thread drains
    CAppBridge bridge(nullptr);
    bridge.updateWorkedToday(5);
    EXPECT_EQ(desktop.drain(), 0);
    EXPECT_TRUE(desktop.events().empty());
}

} // namespace
