#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A program run as a child, its standard output and error read line by line;
// killed at the end unless it has ended. Move-only.
class ChildProcess {
public:
    // The program's path first, then its arguments.
    explicit ChildProcess(std::vector<std::string> arguments);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid > 0; }
    // The next line, without its line break; empty after a few seconds without one.
    std::string line();
    // Sends the signal (none for 0) and waits for the exit status; -1 when it did not end in time.
    int end(int signal);

private:
    pid_t pid = -1;
    int reading = -1;
    std::string pending;
};
