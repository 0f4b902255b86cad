#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The three counters of one work day, as the day file carries them.
struct DayCounters {
    std::int64_t secondsToday = 0;
    std::int64_t nextCaptureAt = 0;
    std::int64_t captureInterval = 0;

    bool operator==(const DayCounters&) const = default;
};

// The outcome of reading a day file's text: the counters, or why none were taken.
struct DayFileRead {
    std::optional<DayCounters> counters;
    std::string why;
};

// The day file's text, "seconds:next capture:interval", read and written
// without touching the disk.
class DayFile {
public:
    // The file holds a few dozen bytes; anything beyond this is not a day file.
    static constexpr std::size_t kMaxBytes = 64 * 1024;
    static constexpr std::int64_t kSecondsPerDay = 86400;
    static constexpr std::int64_t kMinInterval = 600;
    static constexpr std::int64_t kMaxInterval = 659;
    // The furthest ahead of secondsToday a capture can be due: a fresh interval,
    // plus the idle grace taken back when the idle limit suspends a session.
    static constexpr std::int64_t kMaxCaptureLead = kMaxInterval + 300;

    // Counters are taken only when every field reads as a number and lies in
    // range: 0 <= secondsToday <= one day, an interval of 600..659 and a next
    // capture at most kMaxCaptureLead ahead. One behind secondsToday is taken:
    // that capture falls due on the first tick.
    static DayFileRead parse(const std::string& text);
    static std::string format(const DayCounters& counters);
};
