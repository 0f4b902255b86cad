#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Longer messages are cut here, and say how many bytes were left out.
constexpr std::size_t kMaxLineBytes = 8192;

// One message per call to syslog(3), over a connection opened once; mirrored
// to stderr with a timestamp when MOXTREL_LOG_STDERR=1 or stderr is a terminal.
// Where there is no system log (its socket is missing) the first message says
// so and every message goes to stderr. Safe from any thread.
void systemLog(std::string_view message);

// Closes the system log; the next message opens it again, looking for the
// system log's socket at socketPath (tests point it at a missing one).
void reopenSystemLog(const std::string& socketPath = "/dev/log");

// Process-wide hook that sees every message after it was logged; tests read
// the log through it; it runs under the log's lock and must not log itself.
// Pass an empty function to remove it.
using LogSink = std::function<void(const std::string&)>;
void setLogSink(LogSink sink);

} // namespace platform
