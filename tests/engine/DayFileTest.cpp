#include "tests/engine/EngineFixture.h"

#include "support/CUtilBridge.h"

#include <filesystem>

namespace {

using DayFile = EngineTest;

// 2014-05-13 in UTC.
const std::string kToday = "2014-05-13";

void writeDayFile(const std::string& folder, const std::string& text) {
    std::filesystem::create_directories(folder + "/sys");
    ASSERT_TRUE(CUtilBridge::writeFile(folder + "/sys/" + kToday + ".conf", text));
}

TEST_F(DayFile, WithoutOneTheFirstIntervalIsDrawnAndNothingIsShown) {
    queueRandoms({125}); // 125 % 60 = 5
    start();
    EXPECT_EQ(app.secondsToday, 0);
    EXPECT_EQ(app.captureInterval, 605);
    EXPECT_EQ(app.nextCaptureAt, 605);
    desktop.drain();
    EXPECT_TRUE(desktop.events().empty());
    for (const char* sub : {"logs", "sys", "fail", "debug", "raw"})
        EXPECT_TRUE(std::filesystem::is_directory(folder() + "/" + sub)) << sub;
}

struct Row {
    const char* text;
    long long seconds, next, interval;
};
// What start-up leaves when the file is not read: the draw of a zero random number.
constexpr long long kUnread = 600;

TEST(DayFileRows, EachRowReadsAsFarAsItsNumbersGo) {
    const Row rows[] = {
        {"100:700:650", 100, 700, 650},
        {"100:700", 100, 700, 700},
        {"100abc:700:650", 100, 700, 650},
        {" 100:+700:650\n", 100, 700, 650},
        {"-5:-700:-650", -5, -700, -650},
        {"2147483647:-2147483648:659", 2147483647, -2147483648LL, 659},
        {"100:700:650:999", 100, 700, 650},
        // Not read at all: the counters stay as start-up set them, the time is still shown.
        {"100", 0, kUnread, kUnread},
        {"", 0, kUnread, kUnread},
        {"abc:700:650", 0, kUnread, kUnread},
        {"100::650", 0, kUnread, kUnread},
        {"2147483648:700:650", 0, kUnread, kUnread},
        {"100:700:-99999999999", 0, kUnread, kUnread},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EngineHarness c;
        writeDayFile(c.folder(), row.text);
        c.start();
        EXPECT_EQ(c.app.secondsToday, row.seconds);
        EXPECT_EQ(c.app.nextCaptureAt, row.next);
        EXPECT_EQ(c.app.captureInterval, row.interval);
        c.desktop.drain();
        EXPECT_EQ(c.desktop.count(
                      "workedToday:Time Worked Today : " + CAppBridge::formatDuration(row.seconds) + " "),
                  1);
    }
}

TEST_F(DayFile, SavedCountersReadBackAndTheDateFollowsUtc) {
    setenv("TZ", "Asia/Shanghai", 1); // eight hours ahead: local time has long been 14 May
    tzset();
    nowMs = 1400025600000LL - 1; // 2014-05-13 23:59:59.999 UTC
    start();
    app.secondsToday = -42;
    app.nextCaptureAt = 700;
    app.captureInterval = 650;
    app.saveDayFile();
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "-42:700:650");
    app.secondsToday = 50;
    app.saveDayFile();
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "50:700:650");
    // Just past midnight UTC the whole running count goes under the new date.
    nowMs = 1400025600000LL;
    app.saveDayFile();
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-14")), "50:700:650");
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "50:700:650");
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(CMXApp::dayKeyAt(std::chrono::system_clock::time_point(std::chrono::seconds(0))), "1970-01-01");
}

} // namespace
