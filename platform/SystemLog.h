#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// One message per call to syslog(3); mirrored to stderr with a timestamp when
// MOXTREL_LOG_STDERR=1 or stderr is a terminal. Safe from any thread.
void systemLog(std::string_view message);

// Process-wide hook that sees every message after it was logged; tests read
// the log through it; it runs under the log's lock and must not log itself.
// Pass an empty function to remove it.
using LogSink = std::function<void(const std::string&)>;
void setLogSink(LogSink sink);

} // namespace platform
