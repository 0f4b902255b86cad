/*
 * Checks, on a private Xvfb display, the window list that SOGController puts into its array
 * controller. Rows must run front to back and be numbered from 0, and input-only windows are never
 * listed. OnScreenOnly and ExcludeDesktopElements each remove their own windows. The model's
 * columns, headings and cell text are checked too. Each call to listed sets the options and
 * refreshes the list before reading it, so each call is one full listing.
 */
#include "tests/common/TestEnv.h"
#include "tests/common/x11/TestWindows.h"
#include "tests/common/x11/XvfbServer.h"

#include "capture/SOGController.h"
#include "capture/WindowArrayController.h"
#include "platform/x11/X11WindowList.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QImage>
#include <QSignalSpy>

using platform::WindowListOption::ExcludeDesktopElements;
using platform::WindowListOption::OnScreenOnly;

namespace {

// The content is read after the update, so the rows reflect the options just set.
QList<WindowRow> listed(SOGController& controller, std::uint32_t options) {
    controller.listOptions = options;
    controller.updateWindowList();
    return controller.arrayController()->content();
}

// Gives the window ids in row order, for comparing with the ids that create returned.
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
    WindowRowsModel* model = controller.arrayController()->model();
    // Fatal: a broken model contract ends the test program.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    // Of the seven windows only e, c, b and a remain: inputOnly has no content, hidden is
    // unmapped, and desktop is a desktop element.
    const QList<WindowRow> rows = listed(controller, OnScreenOnly | ExcludeDesktopElements);
    // The table shows a column per key, in the keys' order, headed in words.
    ASSERT_EQ(model->rowCount(), 4);
    ASSERT_EQ(model->columnCount(), 6);
    QStringList headings, keyNames;
    for (int column = 0; column < model->columnCount(); ++column) {
        headings << model->headerData(column, Qt::Horizontal).toString();
        keyNames << model->headerData(column, Qt::Horizontal, Qt::UserRole).toString();
    }
    EXPECT_EQ(headings, (QStringList{"Application", "Position", "Size", "Window ID", "Level", "Order"}));
    EXPECT_EQ(keyNames, WindowRowsModel::keys());
    // Row 3 is a, the bottom window, since rows run front to back.
    EXPECT_EQ(model->data(model->index(3, 0)).toString(), "Alpha (4242)");
    EXPECT_EQ(model->data(model->index(3, 1)).toString(), "12/40");
    // This is the reverse of creation order: e was made last of the four and is in front.
    ASSERT_EQ(ids(rows), (std::vector<std::uint32_t>{e, c, b, a}));
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].value("windowOrder"), QVariant::fromValue<qint32>(i));
        EXPECT_EQ(rows[i].value("windowLevel").toInt(), 0);
    }
    EXPECT_EQ(rows[0].value("applicationName").toString(), QString::fromUtf8("Caf\xEF\xBF\xBD (1)"));
    // A window with no pid shows ? in its place; one with no class shows ((unknown)).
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
    // Without ExcludeDesktopElements the desktop window comes first and carries the desktop layer
    // as its level.
    const QList<WindowRow> withDesktop = listed(controller, OnScreenOnly);
    ASSERT_EQ(ids(withDesktop), (std::vector<std::uint32_t>{desktop, e, c, b, a}));
    EXPECT_EQ(withDesktop[0].value("windowLevel").toInt(), platform::X11WindowList::kDesktopLayer);
    // With no option bits, every window but inputOnly is listed: 6 of 7.
    EXPECT_EQ(ids(listed(controller, 0)).size(), 6u);
    // Each listing replaces the whole content in one reset; no row is inserted on its own.
    EXPECT_EQ(resets.count(), 4);
    EXPECT_EQ(inserted.count(), 0);
    (void)inputOnly;
}

} // namespace
