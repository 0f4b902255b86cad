#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

// A program started for a test, in a process group of its own with default
// signal handling; the group is sent the end signal and the program reaped
// when the object goes. It inherits every descriptor without FD_CLOEXEC (a
// server's ready pipe: readReadyLine). Move-only.
class ChildProcess {
public:
    enum class Output {
        Discard,         // standard output and error go to /dev/null
        Lines,           // standard output and error, read with line()
        StandardOutLines // standard output read with line(); standard error stays the test's
    };
    // argv[0] is looked up in PATH unless it holds a "/". display: DISPLAY for
    // the program (empty: the test's own). endSignal: sent to the group at the
    // end unless the program has ended by then.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& display = {},
                          Output output = Output::Discard, int endSignal = SIGTERM);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid > 0; }
    // Its process id until it has been reaped; -1 then.
    pid_t processId() const { return pid; }
    // True when it has ended by itself; it is then reaped.
    bool exited();
    // Sends the signal (none for 0) and waits for it to end: its exit status,
    // 128 + the signal that ended it, or -1 when it did not end in time.
    int end(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The next line of its output, without its line break; none at the end of
    // the output or when the deadline passes first.
    std::optional<std::string> nextLine(std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> nextLine(std::chrono::milliseconds within = std::chrono::seconds(5)) {
        return nextLine(std::chrono::steady_clock::now() + within);
    }
    // nextLine, or empty.
    std::string line() { return nextLine().value_or(std::string()); }

    // Runs a program to its end (within the timeout, else it is ended): its exit status as end() gives it.
    static int run(const std::vector<std::string>& argv, const std::string& display = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    pid_t pid = -1;
    int reading = -1;
    int endSignal = SIGTERM;
    std::string pending;
};

// What a started child writes to a pipe up to the first line break (servers
// write their address there once they accept connections); empty when it
// does not start or stays silent for 10 s. Closes the descriptor.
std::string readReadyLine(const ChildProcess& child, int fd);
