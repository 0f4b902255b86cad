/*
 * Runs the systemd journal-remote program as a child that reads journal export text from one end
 * of a Unix socket pair, while this process writes into the other end. The constructor starts the
 * child with the reading end as its standard input, and write() sends text until all of it is out.
 * finish() closes the writing end so the child sees the end of its input, then waits for it to
 * exit. entry() formats one export record stamped with both clocks, and thisBoot() supplies the
 * boot id that entries carry.
 */
#include "tests/common/gnome/JournalWriter.h"

#include "tests/common/TestEnv.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// Whole microseconds since that clock's zero, as decimal text: 5 s and 2,500,000 ns gives 5000000
// + 2500 = "5002500".
std::string microseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::to_string(static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
                          static_cast<std::uint64_t>(now.tv_nsec) / 1000);
}

} // namespace

JournalWriter::JournalWriter(const std::string& journalFile, const std::string& log) {
    int ends[2];
    // On failure child stays null and input stays -1, so started() is false and every write()
    // returns false.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    // Only the end it reads is inherited, as its input: it sees the end of its
    // input once this process closes the other. bash, not sh: dash takes
    // single-digit descriptors only.
    const std::string reading = std::to_string(ends[1]);
    // Clears the close-on-exec flag that SOCK_CLOEXEC set on this end, so it survives into bash.
    fcntl(ends[1], F_SETFD, 0);
    // "$0" is the log path and "$@" the program with its arguments. With descriptor 7, bash runs:
    // exec "$@" <&7 7<&- >"$0" 2>&1.
    child = std::make_unique<ChildProcess>(std::vector<std::string>{
        "bash", "-c", "exec \"$@\" <&" + reading + " " + reading + "<&- >\"$0\" 2>&1",
        log.empty() ? std::string("/dev/null") : log, kProgram, "-o", journalFile, "-"});
    // The child holds its own copy, so the parent's copy of the reading end is no longer needed.
    close(ends[1]);
    input = ends[0];
}

JournalWriter::~JournalWriter() {
    finish();
}

bool JournalWriter::write(const std::string& text) {
    std::size_t done = 0;
    while (input >= 0 && done < text.size()) {
        // MSG_NOSIGNAL turns a vanished reader into an error return instead of SIGPIPE; a short
        // send loops for the rest.
        const ssize_t n = send(input, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    // False once input is closed, even for empty text.
    return input >= 0;
}

bool JournalWriter::finish() {
    if (input < 0)
        return false;
    // exchange leaves input at -1, so a second finish() returns false without closing again.
    close(std::exchange(input, -1));
    return child && child->end(0, std::chrono::seconds(10)) == 0;
}

std::string JournalWriter::entry(pid_t pid, const std::string& message, const std::string& messageId,
                                 const std::string& boot) {
    // The blank line ends the record in export format. MESSAGE_ID appears only when one is given.
    return "MESSAGE=" + message + "\n" +
           (messageId.empty() ? std::string() : "MESSAGE_ID=" + messageId + "\n") +
           "_PID=" + std::to_string(pid) + "\n_COMM=gnome-shell\n_BOOT_ID=" + boot +
           "\n__REALTIME_TIMESTAMP=" + microseconds(CLOCK_REALTIME) +
           "\n__MONOTONIC_TIMESTAMP=" + microseconds(CLOCK_MONOTONIC) + "\n\n";
}

std::string JournalWriter::thisBoot() {
    // The kernel gives a dashed id with a newline; dropping every non-hex character leaves the 32
    // digits.
    std::string id = readBytes("/proc/sys/kernel/random/boot_id");
    id.erase(std::remove_if(id.begin(), id.end(), [](unsigned char c) { return !std::isxdigit(c); }),
             id.end());
    return id;
}
