/*
 * Starts a program with posix_spawnp, its standard streams on /dev/null, in its own process group
 * and with default signals. exited() checks without blocking, and the destructor ends the group
 * and reaps the leader. readReadyLine reads a spawned server's one-line ready message from a pipe.
 */
#include "tests/common/x11/ChildProcess.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& display) {
    // When a display is given, any inherited DISPLAY entry is dropped and the new one is appended;
    // with none, every entry stays.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (display.empty() || std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.emplace_back(*e);
    if (!display.empty())
        env.push_back("DISPLAY=" + display);
    // These point into argv and env, which outlive the spawn; both arrays end with the null entry
    // that posix_spawnp needs.
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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
    posix_spawnattr_setpgroup(&attributes, 0);
    // On failure pid is -1, so started() is false and both exited() and the destructor do nothing.
    if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

bool ChildProcess::exited() {
    if (pid <= 0)
        return true;
    int status = 0;
    // The child is now reaped, and clearing pid keeps the destructor from signalling an id that
    // may be reused.
    if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return true;
    }
    return false;
}

ChildProcess::~ChildProcess() {
    if (pid <= 0)
        return;
    // The negative pid targets the process group made at spawn; waitpid then blocks until the
    // leader is gone.
    kill(-pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

std::string readReadyLine(const ChildProcess& child, int fd) {
    std::string line;
    pollfd ready{fd, POLLIN, 0};
    while (child.started() && poll(&ready, 1, 10000) > 0) {
        char c;
        if (read(fd, &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    close(fd);
    return line;
}
