#include "platform/x11/X11WindowList.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11WindowShot.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TestEnv.h"
#include "tests/common/x11/TestWindows.h"
#include "tests/common/x11/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace platform;

namespace {

std::vector<std::uint32_t> ids(X11WindowList& list, std::uint32_t options) {
    std::vector<std::uint32_t> found;
    for (const WindowInfo& window : list.copyWindowInfo(options).windows)
        found.push_back(window.number);
    return found;
}

std::uint32_t pixel(const WindowImage& image, int x, int y) {
    return image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)];
}

TEST(X11WindowList, LayersFollowTheWindowTypeThenTheState) {
    using L = X11WindowList;
    struct Row {
        std::string type;
        std::vector<std::string> states;
        int layer;
    };
    const Row rows[] = {
        {"", {}, L::kNormalLayer},
        {"NORMAL", {"ABOVE"}, L::kAboveLayer},
        {"DIALOG", {"BELOW"}, L::kBelowLayer},
        {"DESKTOP", {"ABOVE"}, L::kDesktopLayer},
        {"DOCK", {}, L::kDockLayer},
        {"POPUP_MENU", {}, L::kMenuLayer},
        {"TOOLTIP", {}, L::kTooltipLayer},
        {"NOTIFICATION", {}, L::kNotificationLayer},
    };
    for (const Row& row : rows)
        EXPECT_EQ(L::layerOf(row.type, row.states), row.layer) << row.type;
}

TEST(X11WindowList, WithAWindowManagerTheStackingOrderAndTheFramesCount) {
    XvfbServer server({"1024x768x24"});
    ASSERT_FALSE(server.display().empty());
    TestWindows x(server.display());
    ChildProcess windowManager({"openbox"}, server.display());
    ASSERT_TRUE(waitUntil([&] { return x.windowManagerRunning(); }, std::chrono::seconds(15)));
    const auto one = x.create(
        {.x = 50, .y = 60, .width = 200, .height = 100, .rgb = 0xff0000, .wmClass = "One", .mapped = false});
    const auto two = x.create(
        {.x = 300, .y = 200, .width = 150, .height = 80, .rgb = 0x00ff00, .wmClass = "Two", .mapped = false});
    // Map requests that reach openbox while it is still starting up are lost: asked again until managed.
    ASSERT_TRUE(waitUntil(
        [&] {
            x.map(one);
            x.map(two);
            return x.stacking().size() == 2 && x.frameExtents(one).size() == 4 &&
                   x.frameExtents(two).size() == 4 && x.viewable(one) && x.viewable(two);
        },
        std::chrono::seconds(15)));
    const std::vector<std::uint32_t> stacking = x.stacking();
    const std::vector<std::uint32_t> e = x.frameExtents(one);

    X11Display display(server.display());
    X11WindowList list(display);
    X11WindowShot shot(display, list);
    const WindowList listed =
        list.copyWindowInfo(WindowListOption::OnScreenOnly | WindowListOption::ExcludeDesktopElements);
    ASSERT_EQ(listed.windows.size(), 2u);
    EXPECT_EQ(listed.windows[0].number, stacking[1]);
    EXPECT_EQ(listed.windows[1].number, stacking[0]);
    const WindowInfo& first = listed.windows[listed.windows[0].number == one ? 0 : 1];
    EXPECT_EQ(first.bounds.width, 200 + e[0] + e[1]);
    EXPECT_EQ(first.bounds.height, 100 + e[2] + e[3]);
    EXPECT_EQ(first.ownerName, std::optional<std::string>("One"));
    EXPECT_FALSE(first.ownerPid.has_value());

    // The frame is in a shot unless it is left out.
    const WindowImage framed = shot.createImage(WindowRect::null(), WindowListOption::IncludingWindow, one,
                                                WindowImageOption::Default);
    const WindowImage own = shot.createImage(WindowRect::null(), WindowListOption::IncludingWindow, one,
                                             WindowImageOption::BoundsIgnoreFraming);
    EXPECT_EQ(framed.width, static_cast<int>(200 + e[0] + e[1]));
    EXPECT_EQ(framed.height, static_cast<int>(100 + e[2] + e[3]));
    ASSERT_EQ(own.width, 200);
    ASSERT_EQ(own.height, 100);
    const std::uint32_t red = 0xffff0000;
    EXPECT_EQ(pixel(own, 0, 0), red);
    EXPECT_EQ(pixel(own, 199, 99), red);
    EXPECT_EQ(pixel(framed, static_cast<int>(e[0]) + 100, static_cast<int>(e[2]) + 50), red);
    EXPECT_NE(pixel(framed, static_cast<int>(e[0]) + 100, 2), red) << "no title bar";

    // A minimised window is listed only when off-screen windows are.
    x.iconify(one);
    ASSERT_TRUE(waitUntil([&] { return !x.viewable(one); }, std::chrono::seconds(15)));
    EXPECT_EQ(ids(list, WindowListOption::OnScreenOnly), (std::vector<std::uint32_t>{two}));
    const std::vector<std::uint32_t> all = ids(list, WindowListOption::All);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_NE(std::find(all.begin(), all.end(), one), all.end());
}

} // namespace
