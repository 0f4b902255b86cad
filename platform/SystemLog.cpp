#include "platform/SystemLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace platform {
namespace {

struct LogState {
    std::mutex mutex;
    LogSink sink;
    std::string socketPath = "/dev/log";
    bool opened = false;
    bool toSyslog = false;
    bool mirror = false;
    // The mirror's "YYYY-MM-DD HH:MM:SS" of stampSecond.
    char stamp[40] = {};
    time_t stampSecond = 0;
};

LogState& state() {
    static LogState s;
    return s;
}

// One write per line; the date and time are formatted once a second, the
// milliseconds for each line. Called under the log's lock.
void mirrorToStderr(LogState& s, std::string_view message) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != s.stampSecond || s.stamp[0] == '\0') {
        tm parts{};
        gmtime_r(&now.tv_sec, &parts);
        if (std::strftime(s.stamp, sizeof s.stamp, "%Y-%m-%d %H:%M:%S", &parts) == 0)
            s.stamp[0] = '\0';
        s.stampSecond = now.tv_sec;
    }
    char millis[24];
    std::snprintf(millis, sizeof millis, ".%03ld ", static_cast<long>(now.tv_nsec / 1000000));
    std::string line;
    line.reserve(sizeof s.stamp + sizeof millis + message.size() + 1);
    line.append(s.stamp).append(millis).append(message).push_back('\n');
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a stderr that takes nothing loses the mirror, never the caller
        written += static_cast<std::size_t>(n);
    }
}

void openOnce(LogState& s) {
    if (s.opened)
        return;
    s.opened = true;
    const char* env = std::getenv("MOXTREL_LOG_STDERR");
    s.mirror = (env && std::string_view(env) == "1") || isatty(STDERR_FILENO);
    struct stat info {};
    s.toSyslog = stat(s.socketPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    if (s.toSyslog) {
        // Connected once, now: without LOG_NDELAY every line would open and connect a socket.
        // The ident pointer must outlive the log; program_invocation_short_name does.
        openlog(program_invocation_short_name, LOG_PID | LOG_NDELAY, LOG_USER);
        return;
    }
    s.mirror = true;
    mirrorToStderr(s, "No system log (" + s.socketPath + " is missing): the log goes to stderr");
}

// The first kMaxLineBytes of a longer line, cut where a UTF-8 character begins,
// and how many bytes were left out.
std::string capped(std::string_view message) {
    std::size_t keep = kMaxLineBytes;
    while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80)
        --keep;
    return std::string(message.substr(0, keep)) + " ... (" + std::to_string(message.size() - keep) +
           " bytes left out)";
}

} // namespace

void systemLog(std::string_view message) {
    std::string cut;
    if (message.size() > kMaxLineBytes) {
        cut = capped(message);
        message = cut;
    }
    LogState& s = state();
    // One lock keeps syslog, the mirror and the sink in the same order.
    std::lock_guard lock(s.mutex);
    openOnce(s);
    if (s.toSyslog)
        syslog(LOG_NOTICE, "%.*s", static_cast<int>(message.size()), message.data());
    if (s.mirror)
        mirrorToStderr(s, message);
    if (s.sink)
        s.sink(std::string(message));
}

void setLogSink(LogSink sink) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

void reopenSystemLog(const std::string& socketPath) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.toSyslog)
        closelog();
    s.socketPath = socketPath;
    s.opened = false;
    s.toSyslog = false;
}

} // namespace platform
