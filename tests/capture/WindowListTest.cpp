#include "tests/capture/TestWindows.h"
#include "tests/common/TestEnv.h"
#include "tests/common/x11/ChildProcess.h"
#include "tests/common/x11/XvfbServer.h"

#include "capture/SOGController.h"
#include "capture/WindowArrayController.h"
#include "platform/x11/X11WindowList.h"

#include <gtest/gtest.h>

#include <QImage>

using platform::WindowListOption::ExcludeDesktopElements;
using platform::WindowListOption::OnScreenOnly;

namespace {

QList<WindowRow> listed(SOGController& controller, std::uint32_t options) {
    controller.listOptions = options;
    controller.updateWindowList();
    return controller.arrayController()->content();
}

std::vector<std::uint32_t> ids(const QList<WindowRow>& rows) {
    std::vector<std::uint32_t> found;
    for (const WindowRow& row : rows)
        found.push_back(row.value("windowID").toUInt());
    return found;
}

TEST(WindowList, RowsAreNumberedFrontToBackWithoutTheWindowsThatHaveNoContent) {
    XvfbServer server({"640x480x24"});
    ASSERT_FALSE(server.display().empty());
    TestWindows x(server.display());
    // Made bottom to top; listed front to back.
    const auto a = x.create({.x = 12, .y = 40, .width = 800, .height = 600, .wmClass = "Alpha", .pid = 4242});
    const auto b = x.create({.pid = 777});
    const auto c = x.create({.wmClass = "Gamma"});
    const auto inputOnly = x.create({.wmClass = "Ghost", .pid = 5, .inputOnly = true});
    const auto e = x.create({.wmClass = std::string("Caf\xe9"), .pid = 1});
    const auto hidden = x.create({.wmClass = "Hidden", .pid = 9, .mapped = false});
    const auto desktop = x.create({.wmClass = "Wallpaper", .pid = 8, .desktopType = true});

    SOGController controller(nullptr, server.display());
    const QList<WindowRow> rows = listed(controller, OnScreenOnly | ExcludeDesktopElements);
    ASSERT_EQ(ids(rows), (std::vector<std::uint32_t>{e, c, b, a}));
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].value("windowOrder"), QVariant::fromValue<qint32>(i));
        EXPECT_EQ(rows[i].value("windowLevel").toInt(), 0);
    }
    EXPECT_EQ(rows[0].value("applicationName").toString(), QString::fromUtf8("Caf\xEF\xBF\xBD (1)"));
    EXPECT_EQ(rows[1].value("applicationName").toString(), "Gamma (?)");
    EXPECT_EQ(rows[2].value("applicationName").toString(), "((unknown)) (777)");
    EXPECT_EQ(rows[3].value("applicationName").toString(), "Alpha (4242)");
    EXPECT_EQ(rows[3].value("windowOrigin").toString(), "12/40");
    EXPECT_EQ(rows[3].value("windowSize").toString(), "800*600");
    QStringList keys = WindowRowsModel::keys();
    keys.sort();
    EXPECT_EQ(rows[3].keys(), keys) << "a row has exactly the six keys";

    // Off-screen windows and desktop elements, each by its own bit.
    EXPECT_EQ(ids(listed(controller, ExcludeDesktopElements)),
              (std::vector<std::uint32_t>{hidden, e, c, b, a}));
    const QList<WindowRow> withDesktop = listed(controller, OnScreenOnly);
    ASSERT_EQ(ids(withDesktop), (std::vector<std::uint32_t>{desktop, e, c, b, a}));
    EXPECT_EQ(withDesktop[0].value("windowLevel").toInt(), platform::X11WindowList::kDesktopLayer);
    EXPECT_EQ(ids(listed(controller, 0)).size(), 6u);
    (void)inputOnly;
}

TEST(WindowList, LayersFollowTheWindowTypeThenTheState) {
    using L = platform::X11WindowList;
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

TEST(WindowList, WithAWindowManagerTheStackingOrderAndTheFramesCount) {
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

    SOGController controller(nullptr, server.display());
    const QList<WindowRow> rows = listed(controller, OnScreenOnly | ExcludeDesktopElements);
    ASSERT_EQ(ids(rows), (std::vector<std::uint32_t>{stacking[1], stacking[0]}));
    const WindowRow& first = rows[ids(rows)[0] == one ? 0 : 1];
    EXPECT_EQ(first.value("windowSize").toString(),
              QString("%1*%2").arg(200 + e[0] + e[1]).arg(100 + e[2] + e[3]));
    EXPECT_EQ(first.value("applicationName").toString(), "One (?)");

    // The frame is in a shot unless it is left out.
    controller.imageBounds = platform::WindowRect::null();
    controller.singleWindowListOptions = platform::WindowListOption::IncludingWindow;
    controller.imageOptions = 0;
    const QImage framed = controller.singleWindowImage(one);
    controller.imageOptions = platform::WindowImageOption::BoundsIgnoreFraming;
    const QImage own = controller.singleWindowImage(one);
    EXPECT_EQ(framed.size(), QSize(200 + e[0] + e[1], 100 + e[2] + e[3]));
    ASSERT_EQ(own.size(), QSize(200, 100));
    EXPECT_EQ(own.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(own.pixel(199, 99), qRgb(255, 0, 0));
    EXPECT_EQ(framed.pixel(static_cast<int>(e[0]) + 100, static_cast<int>(e[2]) + 50), qRgb(255, 0, 0));
    EXPECT_NE(framed.pixel(static_cast<int>(e[0]) + 100, 2), qRgb(255, 0, 0)) << "no title bar";

    // A minimised window is listed only when off-screen windows are.
    x.iconify(one);
    ASSERT_TRUE(waitUntil([&] { return !x.viewable(one); }, std::chrono::seconds(15)));
    EXPECT_EQ(ids(listed(controller, OnScreenOnly)), (std::vector<std::uint32_t>{two}));
    const std::vector<std::uint32_t> all = ids(listed(controller, 0));
    EXPECT_EQ(all.size(), 2u);
    EXPECT_NE(std::find(all.begin(), all.end(), one), all.end());
}

} // namespace
