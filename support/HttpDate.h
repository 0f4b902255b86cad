#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The date form of HTTP and of S3's version-2 signature:
// "Tue, 03 Jun 2014 08:05:09 GMT", in UTC with English names whatever the locale.
class HttpDate {
public:
    // Empty for a time gmtime cannot take.
    static std::string format(std::time_t time);
    // Nothing for any other form.
    static std::optional<std::time_t> parse(std::string_view text);
};
