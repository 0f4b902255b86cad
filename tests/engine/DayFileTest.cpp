#include "tests/engine/EngineFixture.h"

#include "support/CUtilBridge.h"
#include "tests/common/TestEnv.h"

#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <vector>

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
        EXPECT_EQ(linesMentioning(c.log, "Day file " + c.dayFile(kToday)),
                  expected.secondsToday == 0 ? 1 : 0);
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

constexpr long long kDayMs = 86400000LL;
// 2014-05-14 00:00:00 UTC.
constexpr long long kMidnightMs = 1400025600000LL;

// The worked example of a clock one day ahead for one tick: the count follows
// the day it was worked, in the window, in the file and after a restart; the
// real midnight that follows starts from 0.
TEST(DayFollowsTheClock, ATickUnderTheNextDayBelongsToTodayOnceTheClockComesBack) {
    std::string saved;
    {
        EngineHarness c;
        c.start();
        c.tick(100);
        c.nowMs += kDayMs;
        c.tick();
        c.nowMs -= kDayMs;
        c.tick(200);
        EXPECT_EQ(c.app.secondsToday, 301);
        c.desktop.drain();
        EXPECT_EQ(c.desktop.events().back(), "workedToday:Time Worked Today : 00:05:01 ");
        ASSERT_TRUE(c.app.saveDayFile());
        saved = CUtilBridge::readFile(c.dayFile(kToday));
        EXPECT_EQ(saved.substr(0, 4), "301:");
        EXPECT_FALSE(std::filesystem::exists(c.dayFile("2014-05-14")));
        EXPECT_TRUE(c.log.mentions("The clock went back from 2014-05-14 to 2014-05-13; the 1 seconds counted "
                                   "since are added to the 100 of 2014-05-13"));

        c.nowMs = kMidnightMs + 500;
        c.tick(2);
        EXPECT_EQ(c.app.secondsToday, 2);
        EXPECT_EQ(CUtilBridge::readFile(c.dayFile(kToday)).substr(0, 4), "301:");
    }
    EngineHarness restarted;
    writeDayFile(restarted.folder(), saved);
    restarted.start();
    EXPECT_EQ(restarted.app.secondsToday, 301);
}

// Where the seconds of a clock set back go: every later day key the clock has
// left gives its seconds to the day it comes back to, whose count is what this
// run left it with, else its file's; no later day's file keeps them.
TEST(DayFollowsTheClock, EveryLaterDayTheClockLeftGivesItsSecondsBack) {
    const struct {
        const char* what;
        const char* storedToday;                      // the 13 May file before start-up, or none
        long long startOffsetMs;                      // the clock at start-up, from 13 May
        std::vector<std::pair<long long, int>> steps; // the clock from 13 May, ticks there
        long long expected;
    } rows[] = {
        {"one day ahead and back", nullptr, 0, {{0, 10}, {kDayMs, 5}, {0, 1}}, 16},
        {"two days ahead, one at a time, and back",
         nullptr,
         0,
         {{0, 10}, {kDayMs, 5}, {2 * kDayMs, 7}, {0, 1}},
         23},
        {"back to a day this run never counted", "500:1000:620", kDayMs, {{kDayMs, 30}, {0, 1}}, 531},
        {"back twice", nullptr, 0, {{0, 10}, {kDayMs, 5}, {0, 1}, {kDayMs, 2}, {0, 1}}, 19},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EngineHarness c;
        if (row.storedToday)
            writeDayFile(c.folder(), row.storedToday);
        const long long may13 = c.nowMs;
        c.nowMs = may13 + row.startOffsetMs;
        c.start();
        for (const auto& [offset, ticks] : row.steps) {
            c.nowMs = may13 + offset;
            c.tick(ticks);
        }
        EXPECT_EQ(c.app.secondsToday, row.expected);
        ASSERT_TRUE(c.app.saveDayFile());
        const DayFileRead read = DayFile::parse(CUtilBridge::readFile(c.dayFile(kToday)));
        ASSERT_TRUE(read.counters) << read.why;
        EXPECT_EQ(read.counters->secondsToday, row.expected);
        for (const char* later : {"2014-05-14", "2014-05-15"})
            EXPECT_FALSE(std::filesystem::exists(c.dayFile(later))) << later;
    }
}

// Midnight with the old day's file unwritable: the old day is kept in memory
// and written as soon as it can be, before the new day's first write; the new
// day still starts from 0.
TEST_F(DayFileStore, AnOldDayThatCannotBeWrittenAtMidnightIsWrittenFirstLater) {
    nowMs = kMidnightMs - 2000;
    start();
    tick();
    std::filesystem::create_directories(dayFile(kToday) + "/in-the-way");
    nowMs = kMidnightMs + 500;
    tick(3);
    EXPECT_EQ(app.secondsToday, 3);
    EXPECT_FALSE(std::filesystem::exists(dayFile("2014-05-14")));
    EXPECT_TRUE(log.mentions("Could not write the day file " + dayFile(kToday) + ": Is a directory"));

    std::filesystem::remove_all(dayFile(kToday));
    tick();
    EXPECT_EQ(CUtilBridge::readFile(dayFile(kToday)).substr(0, 2), "1:");
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-14")).substr(0, 2), "4:");
    EXPECT_TRUE(
        log.mentions("The day file " + dayFile(kToday) + ", kept in memory since its day ended, is written"));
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
