/*
 * Reads the service's time out of an S3 refusal for clock skew. errorCode takes the reply's
 * <Code>, and serverTimeOf goes on only for the two skew codes. It takes <ServerTime> as an ISO
 * time, falling back to the Date header of the last HTTP block. describe puts an offset into words
 * for the log.
 */
#include "net/S3ClockSkew.h"

#include "support/HttpDate.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The checks are coarse: day 31 passes in any month and second 60 passes, and timegm, which reads
// the fields as UTC, rolls them over into the next month or minute.
std::optional<std::time_t> utcTime(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    return timegm(&utc);
}

// The text between <tag> and </tag>, or nothing.
std::optional<std::string_view> element(std::string_view text, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    // The first <tag> and the first closing tag after it; a tag with attributes is not found.
    const auto begin = text.find(open);
    if (begin == std::string_view::npos)
        return std::nullopt;
    const auto from = begin + open.size();
    const auto end = text.find(close, from);
    if (end == std::string_view::npos)
        return std::nullopt;
    return text.substr(from, end - from);
}

// The value of the first header of that name in the reply's headers.
std::optional<std::string_view> header(std::string_view reply, std::string_view name) {
    std::size_t at = 0;
    while (at < reply.size()) {
        const auto newline = reply.find('\n', at);
        std::string_view line =
            reply.substr(at, newline == std::string_view::npos ? reply.size() - at : newline - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // An empty first line does not end the scan; the first empty line after it does.
        if (line.empty() && at > 0)
            break; // the body begins
        // The name must be followed at once by ":" and matches in any case; leading blanks of the
        // value are dropped, trailing ones kept.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            return value;
        }
        if (newline == std::string_view::npos)
            break;
        at = newline + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::time_t> S3ClockSkew::parseIsoTime(std::string_view text) {
    // sscanf needs a NUL-terminated copy; %n records how far it read without counting as a field.
    const std::string copy(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6)
        return std::nullopt;
    std::string_view rest = text.substr(static_cast<std::size_t>(consumed));
    // Fractional seconds are skipped and only a bare "Z" may follow, so a time ending ":00.123Z"
    // parses and one ending "+01:00" does not.
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front())))
            rest.remove_prefix(1);
    }
    if (rest != "Z")
        return std::nullopt;
    return utcTime(year, month, day, hour, minute, second);
}

std::optional<std::time_t> S3ClockSkew::serverTimeOf(const std::string& reply) {
    const std::string_view text(reply);
    const std::string_view code = errorCode(text);
    if (code != "RequestTimeTooSkewed" && code != "RequestExpired")
        return std::nullopt;
    if (const auto serverTime = element(text, "ServerTime"))
        if (const auto parsed = parseIsoTime(*serverTime))
            return parsed;
    // A reply that holds a 100 Continue first has its Date in the final block.
    const auto finalBlock = text.rfind("HTTP/");
    if (const auto date = header(text.substr(finalBlock == std::string_view::npos ? 0 : finalBlock), "Date"))
        return HttpDate::parse(*date);
    return std::nullopt;
}

std::string_view S3ClockSkew::errorCode(std::string_view body) {
    // No <Code> gives the empty view, which matches neither skew code.
    return element(body, "Code").value_or(std::string_view());
}

std::string S3ClockSkew::describe(long long offsetSeconds) {
    // Rounded to the nearest minute: 89 s gives 119 / 60 = 1 minute, 90 s gives 2 minutes, and
    // under 30 s the seconds are given as they are. A positive offset means the service is ahead,
    // so our clock is behind.
    const long long minutes = (std::llabs(offsetSeconds) + 30) / 60;
    const std::string amount = minutes >= 1
                                   ? std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes")
                                   : std::to_string(std::llabs(offsetSeconds)) + " seconds";
    return (offsetSeconds > 0 ? "behind by " : "ahead by ") + amount;
}
