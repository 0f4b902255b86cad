#include "platform/SystemLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

namespace platform {
namespace {

struct LogState {
    std::mutex mutex;
    LogSink sink;
    bool opened = false;
    bool mirror = false;
};

LogState& state() {
    static LogState s;
    return s;
}

void openOnce(LogState& s) {
    if (s.opened)
        return;
    s.opened = true;
    // The ident pointer must outlive the log; program_invocation_short_name does.
    openlog(program_invocation_short_name, LOG_PID, LOG_USER);
    const char* env = std::getenv("MOXTREL_LOG_STDERR");
    s.mirror = (env && std::string_view(env) == "1") || isatty(STDERR_FILENO);
}

void mirrorToStderr(std::string_view message) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm parts{};
    gmtime_r(&tv.tv_sec, &parts);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    std::fprintf(stderr, "%s.%03ld %.*s\n", stamp, static_cast<long>(tv.tv_usec / 1000),
                 static_cast<int>(message.size()), message.data());
}

} // namespace

void systemLog(std::string_view message) {
    LogState& s = state();
    // One lock keeps syslog, the mirror and the sink in the same order.
    std::lock_guard lock(s.mutex);
    openOnce(s);
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(message.size()), message.data());
    if (s.mirror)
        mirrorToStderr(message);
    if (s.sink)
        s.sink(std::string(message));
}

void setLogSink(LogSink sink) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

} // namespace platform
