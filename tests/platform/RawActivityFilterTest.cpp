#include "platform/x11/RawActivityFilter.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using platform::RawActivityFilter;

constexpr int kMaster = 2;
constexpr int kTouchpad = 11;
constexpr int kMouse = 12;

// A touchpad whose valuators 2 and 3 scroll; a mouse without scroll axes.
RawActivityFilter touchpadAndMouse() {
    RawActivityFilter filter;
    filter.setScrollAxes(kTouchpad, {2, 3});
    return filter;
}

TEST(RawActivityFilterTest, MotionCountsUnlessItOnlyMovesScrollAxes) {
    const RawActivityFilter filter = touchpadAndMouse();
    struct Case {
        const char* name;
        int source;
        std::vector<unsigned char> mask;
        bool counts;
    } cases[] = {
        {"touchpad x and y", kTouchpad, {0x03}, true},
        {"touchpad vertical scroll", kTouchpad, {0x08}, false},
        {"touchpad both scroll axes", kTouchpad, {0x0c}, false},
        {"touchpad scroll while moving", kTouchpad, {0x09}, true},
        {"mouse valuator 2 is not a scroll axis there", kMouse, {0x04}, true},
        {"no valuator moved", kTouchpad, {0x00}, false},
        {"empty mask", kTouchpad, {}, false},
        {"valuator beyond the first byte", kTouchpad, {0x00, 0x01}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filter.motionCounts(c.source, kMaster, c.mask.data(), static_cast<int>(c.mask.size())),
                  c.counts)
            << c.name;
}

TEST(RawActivityFilterTest, UnknownSourceFallsBackToTheMastersAxes) {
    RawActivityFilter filter;
    filter.setScrollAxes(kMaster, {3});
    const unsigned char scroll = 0x08, move = 0x01;
    EXPECT_FALSE(filter.motionCounts(99, kMaster, &scroll, 1));
    EXPECT_TRUE(filter.motionCounts(99, kMaster, &move, 1));
    filter.clearScrollAxes();
    EXPECT_TRUE(filter.motionCounts(99, kMaster, &scroll, 1));
}

TEST(RawActivityFilterTest, HeldButtonsMakeMotionADragButWheelButtonsNever) {
    RawActivityFilter filter = touchpadAndMouse();
    const unsigned char move = 0x03;
    auto counts = [&] {
        return filter.motionCounts(kMouse, kMaster, &move, 1);
    };
    filter.buttonPressed(kMouse, 1);
    filter.buttonPressed(kMouse, 3);
    EXPECT_FALSE(counts());
    filter.buttonReleased(kMouse, 1);
    EXPECT_FALSE(counts()) << "button 3 is still held";
    filter.buttonReleased(kMouse, 3);
    EXPECT_TRUE(counts());
    // A wheel's press may come without its release (or the other way round).
    for (int wheel : {4, 5, 6, 7})
        filter.buttonPressed(kMouse, wheel);
    EXPECT_TRUE(counts());
    // A release never seen pressed, and buttons beyond what is tracked, change nothing.
    filter.buttonReleased(kMouse, 2);
    filter.buttonPressed(kMouse, 0);
    filter.buttonPressed(kMouse, 200);
    EXPECT_TRUE(counts());
    filter.buttonPressed(kMouse, 9);
    filter.releaseAllButtons();
    EXPECT_TRUE(counts());
}

// A mouse unplugged (a Bluetooth drop, a KVM switch) with a button down never
// sends the release: the touchpad's motion counts all the same, and once the
// mouse is gone, or missing from the devices there, it holds nothing.
TEST(RawActivityFilterTest, ButtonsAreHeldPerDeviceAndLetGoWhenTheDeviceGoes) {
    const unsigned char move = 0x03;
    const struct {
        const char* name;
        std::function<void(RawActivityFilter&)> mouseGoes;
    } cases[] = {
        {"removed",
         [](RawActivityFilter& f) {
             f.deviceGone(kMouse);
         }},
        {"no longer listed",
         [](RawActivityFilter& f) {
             f.keepDevices({kMaster, kTouchpad});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawActivityFilter filter = touchpadAndMouse();
        filter.buttonPressed(kMouse, 1);
        filter.buttonPressed(kTouchpad, 3);
        EXPECT_FALSE(filter.motionCounts(kMouse, kMaster, &move, 1));
        EXPECT_FALSE(filter.motionCounts(kTouchpad, kMaster, &move, 1));
        // The touchpad's release, and a release of the other device's button, are its own.
        filter.buttonReleased(kTouchpad, 1);
        EXPECT_FALSE(filter.motionCounts(kTouchpad, kMaster, &move, 1));
        filter.buttonReleased(kTouchpad, 3);
        EXPECT_TRUE(filter.motionCounts(kTouchpad, kMaster, &move, 1));
        EXPECT_FALSE(filter.motionCounts(kMouse, kMaster, &move, 1));

        c.mouseGoes(filter);
        EXPECT_TRUE(filter.motionCounts(kTouchpad, kMaster, &move, 1));
        // Plugged in again under the same id: no stale button.
        EXPECT_TRUE(filter.motionCounts(kMouse, kMaster, &move, 1));
    }
}

} // namespace
