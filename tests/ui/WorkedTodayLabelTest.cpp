// The worked-today label keeps one size for every count it can show.
#include "tests/ui/UiFixture.h"

#include "bridge/CAppBridge.h"

#include <QLabel>

namespace {

class WorkedTodayLabelTest : public UiTest {};

TEST_F(WorkedTodayLabelTest, EveryCountFitsWithoutClippingOrMovingTheWindowsLayout) {
    launch();
    QLabel* label = delegate->workedTodayText();
    const QSize fixed = label->size();
    for (const std::int64_t seconds :
         {0, 11 * 3600 + 11 * 60 + 11, 23 * 3600 + 59 * 60 + 59, 8 * 3600 + 48 * 60 + 8}) {
        delegate->updateWorkTodayText("Time Worked Today : " + CAppBridge::formatDuration(seconds) + " ");
        ASSERT_TRUE(waitFor([&] {
            return text(label).contains(QString::fromStdString(CAppBridge::formatDuration(seconds)));
        }));
        EXPECT_LE(label->sizeHint().width(), label->width()) << text(label).toStdString();
        EXPECT_LE(label->sizeHint().height(), label->height());
        EXPECT_EQ(label->size(), fixed);
    }
}

} // namespace
