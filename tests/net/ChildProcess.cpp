/*
 * Runs a program as a child whose standard output and error both go into one pipe, so line() reads
 * them interleaved. line() keeps any bytes read past a line break in pending for the next call.
 * end() collects the exit status, and the destructor kills and reaps a child that end() has not
 * collected. A move leaves the source with pid and reading at -1, so its destructor does nothing.
 */
#include "tests/net/ChildProcess.h"

#include "tests/common/TestEnv.h"

#include <chrono>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ChildProcess::ChildProcess(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    // posix_spawn needs an argv that ends in a null pointer; these pointers point into arguments,
    // which lives until the constructor returns.
    argv.push_back(nullptr);
    int out[2];
    // If pipe fails, pid and reading stay -1, so started() is false and the destructor has nothing
    // to close.
    if (pipe(out) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so read sees end of file once the child's copies are gone.
    close(out[1]);
    reading = out[0];
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid(other.pid), reading(other.reading), pending(std::move(other.pending)) {
    other.pid = -1;
    other.reading = -1;
}

ChildProcess::~ChildProcess() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (reading >= 0)
        close(reading);
}

std::string ChildProcess::line() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls in 50 ms steps until a whole line is buffered, five seconds pass, or read reports end
    // of file or an error.
    while (pending.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd entry{reading, POLLIN, 0};
        if (poll(&entry, 1, 50) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = read(reading, buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    const auto newline = pending.find('\n');
    std::string out = pending.substr(0, newline);
    // Example: with pending "12\nab", the call returns "12" and keeps "ab"; with no line break,
    // all of pending is returned and emptied.
    pending.erase(0, newline == std::string::npos ? pending.size() : newline + 1);
    return out;
}

int ChildProcess::end(int signal) {
    if (pid <= 0)
        return -1;
    if (signal)
        kill(pid, signal);
    int status = 0;
    if (!waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }))
        return -1;
    pid = -1;
    // A death by signal maps to 128 plus the signal's number, so SIGKILL (9) gives 137; setting
    // pid to -1 stops the destructor from killing a reaped child.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
