/*
 * Reads and writes the day file's "seconds:next:interval" text: parse() cuts it at the first two
 * colons, reads each piece with dayFileNumber() and checks the ranges in a fixed order, so the
 * first failing check names the reason.
 */
#include "engine/DayFile.h"

#include <cctype>
#include <climits>

namespace {

// Optional white space, a sign and at least one digit, stopping at the first
// other character, read as a signed 32-bit value.
std::optional<std::int64_t> dayFileNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    size_t digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so the long long never overflows; INT_MAX + 1 is let through
        // so that "-2147483648" reads.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    value = negative ? -value : value;
    if (value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return value;
}

} // namespace

DayFileRead DayFile::parse(const std::string& text) {
    const size_t first = text.find(':');
    if (first == std::string::npos)
        return {std::nullopt, "holds no counters"};
    const std::string rest = text.substr(first + 1);
    const size_t second = rest.find(':');
    const auto seconds = dayFileNumber(text.substr(0, first));
    // Without a second colon, next and interval both read the whole rest: "100:650" gives next 650
    // and interval 650.
    const auto next = dayFileNumber(second == std::string::npos ? rest : rest.substr(0, second));
    // Text past the third field is ignored, as reading stops at a non-digit: "1:2:600:9" gives
    // interval 600.
    const auto interval = dayFileNumber(second == std::string::npos ? rest : rest.substr(second + 1));
    if (!seconds || !next || !interval)
        return {std::nullopt, "holds no valid counters"};
    if (*seconds < 0 || *seconds > kSecondsPerDay)
        return {std::nullopt, "holds a time worked outside one day"};
    if (*interval < kMinInterval || *interval > kMaxInterval)
        return {std::nullopt, "holds a capture interval outside 600 to 659 seconds"};
    // kMaxCaptureLead is 959, so with 1000 seconds worked a next capture at 1959 passes and one at
    // 1960 does not.
    if (*next > *seconds + kMaxCaptureLead)
        return {std::nullopt, "holds a next capture too far ahead"};
    return {DayCounters{*seconds, *next, *interval}, {}};
}

std::string DayFile::format(const DayCounters& counters) {
    return std::to_string(counters.secondsToday) + ":" + std::to_string(counters.nextCaptureAt) + ":" +
           std::to_string(counters.captureInterval);
}
