#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A program started for a test, its output discarded; ended (SIGTERM, then
// reaped) when the object goes.
class ChildProcess {
public:
    // argv[0] is looked up in PATH; DISPLAY is set to the display when one is
    // given. It inherits every descriptor without FD_CLOEXEC.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& display = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid > 0; }
    // True when it has ended by itself; it is then reaped.
    bool exited();

private:
    pid_t pid = -1;
};

// What a started child writes to a pipe up to the first line break (servers
// write their address there once they accept connections); empty when it
// does not start or stays silent for 10 s. Closes the descriptor.
std::string readReadyLine(const ChildProcess& child, int fd);
