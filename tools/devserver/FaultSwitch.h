#pragma once

#include "tools/devserver/DevServerConfig.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Decides, request by request, whether the fault set for tests hits it.
class FaultSwitch {
public:
    void set(const DevFault& fault);
    DevFault current() const;
    // The fault for this request, counted as a hit; nothing when it goes through.
    std::optional<DevFault> next(std::string_view target);

    static const char* kindName(DevFaultKind kind);
    static std::optional<DevFaultKind> kindFromName(std::string_view name);
    // {"kind":"500|500-phrases|bad-etag|opaque-etag|refuse|redirect|close|stall|dead|garbage|none",
    //  "count":N,"fraction":F,"prefix":"/api2/","stall_ms":MS,"status":4xx,"body":"...",
    //  "location":"https://host:port"}; nothing, with the reason, when malformed.
    static std::optional<DevFault> fromJson(const std::string& text, std::string& error);
    static std::string toJson(const DevFault& fault);

private:
    mutable std::mutex mutex;
    DevFault fault;
    double credit = 0;
};
