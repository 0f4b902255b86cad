#include "platform/SystemLog.h"
#include "tests/common/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A line beyond the cap keeps its start, cut where a character begins, and
// says how many bytes were left out; shorter lines pass unchanged.
TEST(SystemLog, ALongLineIsCutAndSaysHowMuchWasLeftOut) {
    LogCapture log;
    const std::size_t cap = platform::kMaxLineBytes;
    platform::systemLog(std::string(cap, 'x'));
    platform::systemLog(std::string(cap + 100, 'y'));
    // "é" is two bytes: the cap falls inside one of them.
    std::string accents = "a";
    while (accents.size() < cap + 10)
        accents += "\xc3\xa9";
    platform::systemLog(accents);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(cap, 'x'));
    EXPECT_EQ(lines[1], std::string(cap, 'y') + " ... (100 bytes left out)");
    EXPECT_EQ(lines[2], accents.substr(0, cap - 1) + " ... (" + std::to_string(accents.size() - cap + 1) +
                            " bytes left out)");
}

// Without a system log the first line says so, once, and every line goes to stderr.
TEST(SystemLog, WithoutASystemLogEveryLineGoesToStderrAfterOneNotice) {
    const std::string missing = "/nonexistent-moxtrel-test/log";
    platform::reopenSystemLog(missing);
    testing::internal::CaptureStderr();
    platform::systemLog("first line");
    platform::systemLog("second line");
    const std::string out = testing::internal::GetCapturedStderr();
    platform::reopenSystemLog();
    const std::string notice = "No system log (" + missing + " is missing): the log goes to stderr";
    ASSERT_NE(out.find(notice), std::string::npos) << out;
    EXPECT_EQ(out.find(notice), out.rfind(notice));
    EXPECT_LT(out.find(notice), out.find("first line"));
    EXPECT_LT(out.find("first line"), out.find("second line"));
}

// With one, nothing is said about it.
TEST(SystemLog, WithASystemLogNoNoticeIsWritten) {
    const std::string dir = testing::TempDir() + "moxtrel-log-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/log";
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    platform::reopenSystemLog(path);
    testing::internal::CaptureStderr();
    platform::systemLog("a line");
    const std::string out = testing::internal::GetCapturedStderr();
    platform::reopenSystemLog();
    close(fd);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(out.find("No system log"), std::string::npos) << out;
}

} // namespace
