/*
 * Runs the devserver program as a child process and checks what it prints, what it serves and how
 * it exits. The first test reads the startup lines, makes two requests through the one-shot fault
 * given on the command line, then checks the request log. The second test gives one unusable
 * option at a time and expects an error line and exit status 2.
 */
#include "net/CCurl.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// moxtrel-devserver as a child process.
ChildProcess program(std::vector<std::string> arguments) {
    // The program path goes first, where a child's argv needs it.
    arguments.insert(arguments.begin(), MOXTREL_DEVSERVER_PROGRAM);
    return ChildProcess(arguments, {}, ChildProcess::Output::Lines, SIGKILL);
}

TEST(DevServerProgram, PortZeroPrintsThePortFirstAndServesUntilTerminated) {
    TempDir storage;
    auto devserver =
        program({"--port", "0", "--storage", storage.path(), "--fault", "500", "--fault-count", "1"});
    const std::string first = devserver.line();
    ASSERT_FALSE(first.empty());
    // With port 0, the first line must hold only digits: the port actually bound.
    ASSERT_EQ(first.find_first_not_of("0123456789"), std::string::npos) << first;
    const int port = std::stoi(first);
    ASSERT_GT(port, 0);
    EXPECT_EQ(devserver.line(), "demo account: demo@moxtrel.test password moxtrel-demo");
    EXPECT_NE(devserver.line().find("http://127.0.0.1:" + first + "/"), std::string::npos);

    CCurl curl;
    const std::string base = "http://127.0.0.1:" + first + "/";
    // rfind at position 0 checks that the reply starts with the status; --fault-count 1 limits the
    // fault to the first request, so the second gets 200.
    EXPECT_EQ(curl.get(base).rfind("HTTP/1.1 500", 0), 0u) << "the fault given on the command line";
    EXPECT_EQ(curl.get(base).rfind("HTTP/1.1 200 OK", 0), 0u);
    // SIGTERM must end the program cleanly, with status 0.
    EXPECT_EQ(devserver.end(SIGTERM), 0);
    const std::string log = readBytes(storage.path() + "/requests.log");
    const auto firstLineEnd = log.find('\n');
    ASSERT_NE(firstLineEnd, std::string::npos) << log;
    EXPECT_NE(log.substr(0, firstLineEnd).find("\"status\":500"), std::string::npos) << log;
    // The log's first line records the faulted request and a later line records the normal one.
    EXPECT_NE(log.substr(firstLineEnd).find("\"status\":200"), std::string::npos) << log;
}

TEST(DevServerProgram, UnusableCommandLineEndsWithStatus2) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--bogus"},
                                                      {"--port", "70000"},
                                                      {"--bucket-path", "nobucket"},
                                                      {"--fault", "sometimes"},
                                                      {"--accounts", "/nonexistent/accounts.json"}}) {
        auto devserver = program(arguments);
        EXPECT_NE(devserver.line().find("moxtrel-devserver: "), std::string::npos) << arguments[0];
        // Signal 0 sends nothing, so the program must end on its own with status 2.
        EXPECT_EQ(devserver.end(0), 2) << arguments[0];
    }
}

} // namespace
