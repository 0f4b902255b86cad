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
