/*
 * Starts a test program with posix_spawn in a process group of its own, standard input from
 * /dev/null, output discarded or sent into a pipe that the parent reads, and every signal at its
 * default with none blocked. The pid is the state the methods share: exited and end set it to -1
 * once they reap the child, so the destructor signals and waits only for a child not yet reaped.
 * nextLine keeps partial reads in pending and hands out whole lines. run starts a child, waits for
 * it, and leaves a late one to be killed.
 */
#include "tests/common/ChildProcess.h"

#include "tests/common/TestEnv.h"

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// waitpid is called without WUNTRACED, so the status is either a normal exit or death by a signal;
// a child killed by SIGTERM (15) gives 128 + 15 = 143, as a shell reports it.
int statusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& display, Output output,
                           int endSignal)
    : endSignal(endSignal) {
    // Any DISPLAY entry is dropped only when a display is given, and the new one is then appended,
    // so the child sees it exactly once.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (display.empty() || std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.emplace_back(*e);
    if (!display.empty())
        env.push_back("DISPLAY=" + display);
    // args and envp point into argv and env, which must outlive the posix_spawnp call; both arrays
    // end in the null pointer it needs.
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // With Discard no pipe is made, so reading stays -1 and nextLine returns none at once; if pipe
    // fails the constructor returns with pid -1, so started() is false.
    int out[2] = {-1, -1};
    if (output != Output::Discard && pipe(out) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output == Output::Discard) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        // StandardOutLines duplicates only descriptor 1; Lines also sends descriptor 2 into the
        // same pipe, so both streams arrive interleaved.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (output == Output::Lines)
            posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        // The child closes the original pipe ends after duplicating them, leaving the pipe only on
        // descriptors 1 and 2.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
    }
    // Its own process group, so that what it starts ends with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Default signal handling and no blocked signals, whatever the test program set up.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 gives the child a new group whose id is its own pid, which kill(-pid) in the
    // destructor relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so read returns 0 once every writer in the child's tree has
    // gone.
    if (out[1] >= 0)
        close(out[1]);
    reading = out[0];
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid(other.pid), reading(other.reading), endSignal(other.endSignal), pending(std::move(other.pending)) {
    // The source is emptied so that its destructor neither signals the group nor closes the pipe.
    other.pid = -1;
    other.reading = -1;
}

ChildProcess::~ChildProcess() {
    if (pid > 0) {
        kill(-pid, endSignal);
        waitpid(pid, nullptr, 0);
    }
    if (reading >= 0)
        close(reading);
}

bool ChildProcess::exited() {
    if (pid <= 0)
        return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return true;
    }
    return false;
}

int ChildProcess::end(int signal, std::chrono::milliseconds timeout) {
    if (pid <= 0)
        return -1;
    // Signal 0 only waits; the signal goes to the child alone, whereas the destructor signals the
    // whole group.
    if (signal)
        kill(pid, signal);
    int status = 0;
    // On timeout pid is kept, so the destructor still signals the group and reaps the child.
    if (!waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout))
        return -1;
    pid = -1;
    return statusOf(status);
}

std::optional<std::string> ChildProcess::nextLine(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Lines already buffered are served first, so one read holding several lines feeds several
        // calls without polling.
        if (const size_t newline = pending.find('\n'); newline != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return line;
        }
        // Rounding up makes a remainder under a millisecond poll for 1 ms instead of 0.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (reading < 0 || left.count() <= 0)
            return std::nullopt;
        pollfd entry{reading, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = read(reading, buffer, sizeof buffer);
        // A read of 0 means end of output; text after the last line break is then never returned.
        if (n <= 0)
            return std::nullopt;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

int ChildProcess::run(const std::vector<std::string>& argv, const std::string& display,
                      std::chrono::milliseconds timeout) {
    // SIGKILL as the end signal makes the destructor kill a child that outlived the timeout.
    ChildProcess child(argv, display, Output::Discard, SIGKILL);
    return child.end(0, timeout);
}

std::string readReadyLine(const ChildProcess& child, int fd) {
    std::string line;
    pollfd ready{fd, POLLIN, 0};
    // One byte per read, so nothing after the line break is taken from the pipe; each byte waits
    // up to 10 s.
    while (child.started() && poll(&ready, 1, 10000) > 0) {
        char c;
        if (read(fd, &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    close(fd);
    return line;
}
