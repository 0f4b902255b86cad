// The engine killed with SIGKILL at random moments, while it stores captures
// and while it uploads, and started again each time on the same data folder.
#include "platform/Md5.h"
#include "support/CCrypto.h"
#include "support/CUtilBridge.h"
#include "tests/common/TestEnv.h"
#include "tests/reliability/CrashImages.h"
#include "tests/reliability/QueuedFiles.h"
#include "tools/devserver/DevServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

// The child, its stdout read a line at a time.
class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(MOXTREL_RELIABILITY_CHILD));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid, MOXTREL_RELIABILITY_CHILD, &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid > 0; }
    // The next whole line; nothing at the end of the output, after 20 s of
    // silence, or when the deadline passes first.
    std::optional<std::string> line(std::optional<std::chrono::steady_clock::time_point> deadline = {}) {
        for (;;) {
            if (const size_t nl = pending.find('\n'); nl != std::string::npos) {
                std::string l = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return l;
            }
            int wait = 20000;
            if (deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    *deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return std::nullopt;
                wait = static_cast<int>(left.count());
            }
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, wait) <= 0)
                return std::nullopt;
            char buffer[4096];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            pending.append(buffer, static_cast<size_t>(n));
        }
    }
    // SIGKILL and reaped; true when it was the kill that ended it.
    bool killNine() {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    // The exit status once it ends by itself.
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid = -1;
    int out = -1;
    std::string pending;
};

struct DayCounters {
    long long seconds = 0, next = 0, interval = 0;
};

// The day file read strictly: UTF-16 with its mark, three decimal numbers
// joined by ':', nothing else.
std::optional<DayCounters> readDayFile(const std::string& path, std::string& why) {
    const std::string raw = readBytes(path);
    const std::string text = CUtilBridge::readFile(path);
    if (raw.size() != 2 + 2 * text.size() || raw.substr(0, 2) != "\xff\xfe") {
        why = std::to_string(raw.size()) + " bytes that are not the UTF-16 of \"" + text + "\"";
        return std::nullopt;
    }
    DayCounters c;
    long long* fields[3] = {&c.seconds, &c.next, &c.interval};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t end = i < 2 ? text.find(':', at) : text.size();
        if (end == std::string::npos || end == at) {
            why = "not three fields: \"" + text + "\"";
            return std::nullopt;
        }
        const std::string field = text.substr(at, end - at);
        if (field.find_first_not_of("0123456789") != std::string::npos) {
            why = "not a number: \"" + text + "\"";
            return std::nullopt;
        }
        *fields[i] = std::stoll(field);
        at = end + 1;
    }
    return c;
}

// Whether the stored bytes are the whole file the name stands for.
bool whole(const std::string& name, const std::string& bytes) {
    // <user>_<job>_<time>_<credit>_<image MD5>[_prev|_tm].jpg, or
    // <user>_<job>_<time>_<credit>_<log MD5>_<image MD5>_<version>.txt
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        const size_t u = name.find('_', at);
        parts.push_back(name.substr(at, u - at));
        if (u == std::string::npos)
            break;
        at = u + 1;
    }
    if (name.size() > 4 && name.substr(name.size() - 4) == ".txt")
        return parts.size() == 7 && platform::md5Hex(bytes + g_signSalt) == parts[4];
    if (parts.size() == 5 && parts[4].size() == 36)
        return platform::md5Hex(bytes) == parts[4].substr(0, 32);
    if (parts.size() == 6 && (parts[5] == "prev.jpg" || parts[5] == "tm.jpg"))
        return bytes == crashimages::reduction(parts[4], "_" + parts[5].substr(0, parts[5].size() - 4));
    return false;
}

class KillNine : public ::testing::Test {
protected:
    KillNine() {
        DevServerOptions o;
        o.storageDir = home.root() + "/server";
        server = std::make_unique<DevServer>(o);
        EXPECT_NE(server->start(), 0) << server->error();
        setenv("MOXTREL_WEB_BASE_URL", server->baseUrl().c_str(), 1);
        setenv("MOXTREL_S3_ENDPOINT", server->s3Endpoint().c_str(), 1);
        setenv("MOXTREL_S3_BUCKET_PATH", o.bucketPath.c_str(), 1);
        setenv("MOXTREL_S3_ACCESS_KEY_ID", o.s3AccessKeyId.c_str(), 1);
        setenv("MOXTREL_S3_SECRET_KEY", o.s3SecretKey.c_str(), 1);
    }
    ~KillNine() override {
        for (const char* name : {"MOXTREL_WEB_BASE_URL", "MOXTREL_S3_ENDPOINT", "MOXTREL_S3_BUCKET_PATH",
                                 "MOXTREL_S3_ACCESS_KEY_ID", "MOXTREL_S3_SECRET_KEY"})
            unsetenv(name);
    }

    // Name -> stored bytes of everything the stand-in holds; every one must be whole.
    std::map<std::string, std::set<std::string>> checkStored() {
        std::map<std::string, std::set<std::string>> stored;
        auto take = [&](const DevStoredFile& file, bool s3) {
            const std::string name = QueuedFiles::queuedName(file, s3);
            const std::string bytes = readBytes(file.path);
            EXPECT_TRUE(whole(name, bytes))
                << "a broken file reached the service: " << name << " (" << bytes.size() << " bytes)";
            stored[name].insert(platform::md5Hex(bytes));
        };
        for (const auto& f : server->uploads())
            take(f, false);
        for (const auto& f : server->s3Objects())
            take(f, true);
        return stored;
    }

    TempXdgHome home;
    std::unique_ptr<DevServer> server;
};

TEST_F(KillNine, NoFileIsLostOrBrokenAndTheDayFileKeepsUp) {
    constexpr int kKills = 36;
    std::mt19937 random(20240513);
    std::string logs;
    std::set<std::string> seenQueued;  // every file ever seen waiting after a kill
    std::set<std::string> storedNames; // every capture reported stored: <name>_<MD5>
    long long expectedStart = 0;
    int killsWhileStoring = 0;
    // The stores' mean length so far: the kills aim inside it.
    long long storeMicrosSum = 0, stores = 0;

    for (int run = 0; run < kKills; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Child child({"work", std::to_string(run)});
        ASSERT_TRUE(child.started());
        // Two kills in three as a capture is being stored, the rest at a random tick.
        const bool atCapture = run % 3 != 0;
        const long long killTick = std::uniform_int_distribution<long long>(50, 1800)(random);
        long long ticks = 0, lastSeconds = -1;
        bool capturing = false, storeFinished = false;
        auto take = [&](const std::string& l) {
            if (l.rfind("F ", 0) == 0) {
                logs = l.substr(2);
            } else if (l.rfind("R ", 0) == 0) {
                EXPECT_EQ(std::stoll(l.substr(2)), expectedStart) << "the restart did not take the day file";
                lastSeconds = std::stoll(l.substr(2));
            } else if (l.rfind("T ", 0) == 0) {
                lastSeconds = std::stoll(l.substr(2));
                ++ticks;
            } else if (l.rfind("S ", 0) == 0) {
                const size_t space = l.find(' ', 2);
                storedNames.insert(l.substr(2, space - 2));
                if (space != std::string::npos) {
                    storeMicrosSum += std::stoll(l.substr(space + 1));
                    ++stores;
                }
                storeFinished = capturing;
            } else if (l == "C") {
                capturing = true;
            }
        };
        bool killed = false;
        while (auto l = child.line()) {
            take(*l);
            if (atCapture && capturing) {
                // Somewhere inside the store that follows: it takes milliseconds.
                const auto moment = std::chrono::steady_clock::now() +
                                    std::chrono::microseconds(std::uniform_int_distribution<long long>(
                                        0, stores ? storeMicrosSum / stores : 4000)(random));
                while (auto more = child.line(moment))
                    take(*more);
            }
            if ((atCapture && capturing) || (!atCapture && ticks >= killTick)) {
                ASSERT_TRUE(child.killNine());
                killed = true;
                break;
            }
        }
        ASSERT_TRUE(killed) << "the child ended before it was killed";
        // What it wrote before it died.
        while (auto l = child.line())
            take(*l);
        // The kill fell inside the capture's store, not after it.
        killsWhileStoring += atCapture && !storeFinished;

        // The day file: whole, sane, and at most 60 worked seconds behind.
        const std::string dayFile = fs::path(logs).parent_path().string() + "/sys/2014-05-13.conf";
        DayCounters day;
        if (fs::exists(dayFile)) {
            std::string why;
            const auto read = readDayFile(dayFile, why);
            ASSERT_TRUE(read) << "the day file is corrupt: " << why;
            day = *read;
            EXPECT_GE(day.interval, 600);
            EXPECT_LE(day.interval, 659);
            EXPECT_GT(day.next, 0);
        }
        EXPECT_LE(day.seconds, lastSeconds + 1);
        EXPECT_GE(day.seconds, lastSeconds - 60) << "the day file fell behind by more than a minute";
        expectedStart = day.seconds;

        // Nothing that reached the service is broken, and whatever left the
        // queue since the last look has arrived.
        const auto stored = checkStored();
        std::set<std::string> queued;
        for (const auto& entry : fs::directory_iterator(logs))
            queued.insert(entry.path().filename().string());
        for (const auto& name : seenQueued)
            EXPECT_TRUE(queued.count(name) || stored.count(name))
                << "left the queue without arriving: " << name;
        seenQueued.insert(queued.begin(), queued.end());
    }
    EXPECT_GE(killsWhileStoring, kKills / 4) << "too few kills landed inside a capture's store";

    // One last run without a kill empties the queue.
    Child last({"drain"});
    ASSERT_TRUE(last.started());
    while (last.line()) {
    }
    EXPECT_EQ(last.wait(), 0) << "the queue did not drain";
    EXPECT_TRUE(fs::is_empty(logs));
    // What the kills left half-stored was queued whole or removed at a start.
    EXPECT_TRUE(fs::is_empty(fs::path(logs).parent_path() / "raw"));
    const auto stored = checkStored();
    for (const auto& name : seenQueued)
        EXPECT_TRUE(stored.count(name)) << "never arrived: " << name;
    for (const auto& base : storedNames) {
        for (const char* suffix : {".jpg", "_prev.jpg", "_tm.jpg"})
            EXPECT_TRUE(stored.count(base + suffix))
                << "a stored capture's file never arrived: " << base << suffix;
    }
    EXPECT_GE(storedNames.size(), 5u) << "too few captures to prove anything";
}

} // namespace
