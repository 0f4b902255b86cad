#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// S3 refuses a request signed at a time too far from its own
// ("RequestTimeTooSkewed", "RequestExpired") and says its time in the reply:
// "ServerTime" in the error body and the Date header. Reads that time back.
class S3ClockSkew {
public:
    // The service's time, when the reply is such a refusal and carries it; nothing otherwise.
    static std::optional<std::time_t> serverTimeOf(const std::string& reply);
    // The code of an S3 error body ("<Code>...</Code>"); empty when there is none.
    static std::string_view errorCode(std::string_view body);
    // "2014-06-03T08:05:09Z" (fractions of a second allowed), as S3's error bodies write it.
    static std::optional<std::time_t> parseIsoTime(std::string_view text);
    // "behind by 20 minutes", "ahead by 1 minute", from the seconds to add to the computer's clock.
    static std::string describe(long long offsetSeconds);
};
