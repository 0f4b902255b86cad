#include "net/CCurl.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// moxtrel-devserver as a child process, its standard output read line by line.
class Program {
public:
    explicit Program(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), MOXTREL_DEVSERVER_PROGRAM);
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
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
        close(out[1]);
        reading = out[0];
    }
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(reading);
    }
    // The next line, without its line break; empty after a few seconds without one.
    std::string line() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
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
        pending.erase(0, newline == std::string::npos ? pending.size() : newline + 1);
        return out;
    }
    // Sends the signal and waits for the exit status; -1 when it did not end in time.
    int end(int signal) {
        if (signal)
            kill(pid, signal);
        int status = 0;
        if (!waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }))
            return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid = -1;
    int reading = -1;
    std::string pending;
};

TEST(DevServerProgram, PortZeroPrintsThePortFirstAndServesUntilTerminated) {
    TempDir storage;
    Program program({"--port", "0", "--storage", storage.path(), "--fault", "500", "--fault-count", "1"});
    const std::string first = program.line();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.find_first_not_of("0123456789"), std::string::npos) << first;
    const int port = std::stoi(first);
    ASSERT_GT(port, 0);
    EXPECT_EQ(program.line(), "demo account: demo@moxtrel.test password moxtrel-demo");
    EXPECT_NE(program.line().find("http://127.0.0.1:" + first + "/"), std::string::npos);

    CCurl curl;
    const std::string base = "http://127.0.0.1:" + first + "/";
    EXPECT_EQ(curl.get(base).rfind("HTTP/1.1 500", 0), 0u) << "the fault given on the command line";
    EXPECT_EQ(curl.get(base).rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_EQ(program.end(SIGTERM), 0);
    const std::string log = readBytes(storage.path() + "/requests.log");
    const auto firstLineEnd = log.find('\n');
    ASSERT_NE(firstLineEnd, std::string::npos) << log;
    EXPECT_NE(log.substr(0, firstLineEnd).find("\"status\":500"), std::string::npos) << log;
    EXPECT_NE(log.substr(firstLineEnd).find("\"status\":200"), std::string::npos) << log;
}

TEST(DevServerProgram, UnusableCommandLineEndsWithStatus2) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--bogus"},
                                                      {"--port", "70000"},
                                                      {"--bucket-path", "nobucket"},
                                                      {"--fault", "sometimes"},
                                                      {"--accounts", "/nonexistent/accounts.json"}}) {
        Program program(arguments);
        EXPECT_NE(program.line().find("moxtrel-devserver: "), std::string::npos) << arguments[0];
        EXPECT_EQ(program.end(0), 2) << arguments[0];
    }
}

} // namespace
