#include "tests/engine/EngineFixture.h"

#include "support/CUtilBridge.h"
#include "tests/common/TestEnv.h"

#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace {

using DayFileStore = EngineTest;

// 2014-05-13 in UTC.
const std::string kToday = "2014-05-13";

int linesMentioning(const LogCapture& log, const std::string& fragment) {
    int n = 0;
    for (const auto& line : log.lines())
        n += line.find(fragment) != std::string::npos;
    return n;
}

void writeDayFile(const std::string& folder, const std::string& text) {
    std::filesystem::create_directories(folder + "/sys");
    ASSERT_TRUE(CUtilBridge::writeFile(folder + "/sys/" + kToday + ".conf", text));
}

TEST_F(DayFileStore, WithoutOneTheFirstIntervalIsDrawnAndNothingIsShown) {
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

// The reader's rules, on the text alone.
TEST(DayFileRows, CountersAreTakenOnlyWhenEveryFieldReadsAndLiesInRange) {
    const struct {
        const char* text;
        std::optional<DayCounters> taken;
    } rows[] = {
        {"100:700:650", DayCounters{100, 700, 650}},
        {"100:650", DayCounters{100, 650, 650}}, // one ":": the rest gives both
        {"100abc:700:650", DayCounters{100, 700, 650}},
        {" 100:+700:650\n", DayCounters{100, 700, 650}},
        {"100:700:650:999", DayCounters{100, 700, 650}},
        {"0:0:600", DayCounters{0, 0, 600}},
        {"86400:87000:659", DayCounters{86400, 87000, 659}},
        {"100:1059:650", DayCounters{100, 1059, 650}}, // an interval plus the idle grace ahead
        {"5000:100:620", DayCounters{5000, 100, 620}}, // behind: due on the first tick
        {"100:-300:620", DayCounters{100, -300, 620}},
        {"100", std::nullopt},
        {"", std::nullopt},
        {"abc:700:650", std::nullopt},
        {"100::650", std::nullopt},
        {"2147483648:700:650", std::nullopt},
        {"100:700:-99999999999", std::nullopt},
        {"100:700", std::nullopt}, // an interval of 700
        {"-2147483648:-5:-7", std::nullopt},
        {"-1:600:600", std::nullopt},
        {"86401:87000:600", std::nullopt},
        {"100:700:599", std::nullopt},
        {"100:700:660", std::nullopt},
        {"100:1060:650", std::nullopt},
        {"100:2147483647:650", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const DayFileRead read = DayFile::parse(row.text);
        EXPECT_EQ(read.counters, row.taken);
        EXPECT_EQ(read.why.empty(), row.taken.has_value());
    }
}

// What start-up leaves when the file is not taken: the draw of a zero random number.
constexpr long long kUnread = 600;

// The engine's use of the reader: a file taken replaces the counters, one not
// taken leaves them with one log line; the time worked is shown either way.
TEST(DayFileRows, StartUpTakesWhatTheReaderTakesAndShowsTheTimeEitherWay) {
    for (const auto& [text, expected] : {std::pair{"100:700:650", DayCounters{100, 700, 650}},
                                         std::pair{"100:700:599", DayCounters{0, kUnread, kUnread}}}) {
        SCOPED_TRACE(text);
        EngineHarness c;
        writeDayFile(c.folder(), text);
        c.start();
        EXPECT_EQ(c.app.counters(), expected);
        c.desktop.drain();
        EXPECT_EQ(c.desktop.count("workedToday:Time Worked Today : " +
                                  CAppBridge::formatDuration(expected.secondsToday) + " "),
                  1);
        EXPECT_EQ(linesMentioning(c.log, "Day file " + c.dayFile(kToday)), expected.secondsToday == 0 ? 1 : 0);
    }
}

// A file beyond 64 KiB is no day file, even when it starts like one; reading
// stops there, so a huge one costs neither time nor memory.
TEST(DayFileRows, HugeAndGarbageFilesAreNotTakenAndStartUpGoesOn) {
    const std::string padded = "100:700:650" + std::string(64 * 1024, ' ');
    const std::string garbage("\xff\xfe\x00\xd8:\x01\x02\x80\xc0:\xff", 11);
    for (const std::string& bytes : {padded, garbage, std::string("\xc3\x28:700:650")}) {
        EngineHarness c;
        std::filesystem::create_directories(c.folder() + "/sys");
        writeBytes(c.dayFile(kToday), bytes);
        c.start();
        EXPECT_EQ(c.app.counters(), (DayCounters{0, kUnread, kUnread}));
        EXPECT_EQ(linesMentioning(c.log, "Day file " + c.dayFile(kToday)), 1);
    }
    // A sparse file of a gigabyte is refused after reading its first 64 KiB.
    EngineHarness c;
    std::filesystem::create_directories(c.folder() + "/sys");
    writeBytes(c.dayFile(kToday), "100:700:650");
    std::filesystem::resize_file(c.dayFile(kToday), 1LL << 30);
    c.start();
    EXPECT_EQ(c.app.counters(), (DayCounters{0, kUnread, kUnread}));
    EXPECT_TRUE(c.log.mentions("Day file " + c.dayFile(kToday) + " cannot be read: larger than 65536 bytes"));
}

// The counters are written under the day they were counted for: a quit just
// past midnight, before any tick of the new day, must not carry them over.
TEST_F(DayFileStore, SavedCountersReadBackUnderTheirOwnUtcDate) {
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
    nowMs = 1400025600000LL;
    app.saveDayFile();
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "50:700:650");
    EXPECT_FALSE(std::filesystem::exists(dayFile("2014-05-14")));
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(CMXApp::dayKeyAt(std::chrono::system_clock::time_point(std::chrono::seconds(0))), "1970-01-01");
}

// The text reader on its own: what it takes survives a write and a read.
TEST(DayFileText, WhatIsTakenFormatsBackToTheSameCounters) {
    for (const char* text : {"100:700:650", "0:-300:600", "86400:87359:659"}) {
        const DayFileRead read = DayFile::parse(text);
        ASSERT_TRUE(read.counters) << text;
        EXPECT_EQ(DayFile::format(*read.counters), text);
    }
    EXPECT_EQ(DayFile::parse("1:2").why, "holds a capture interval outside 600 to 659 seconds");
}

} // namespace
