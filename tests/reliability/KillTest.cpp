// The engine killed with SIGKILL at random moments, while it stores captures
// and while it uploads, and started again each time on the same data folder.
#include "platform/Md5.h"
#include "support/CCrypto.h"
#include "support/CUtilBridge.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/DevServerSetup.h"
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
#include <random>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The child, its stdout read a line at a time; killed with SIGKILL at the end.
ChildProcess crashChild(const std::string& mode, const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv{MOXTREL_RELIABILITY_CHILD, mode};
    argv.insert(argv.end(), more.begin(), more.end());
    return ChildProcess(argv, {}, ChildProcess::Output::StandardOutLines, SIGKILL);
}

// What it writes before 20 s of silence.
constexpr std::chrono::seconds kSilence{20};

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
        const DevServerOptions o = devServerOptions(home.root());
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
        ChildProcess child = crashChild("work", {std::to_string(run)});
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
        while (auto l = child.nextLine(kSilence)) {
            take(*l);
            if (atCapture && capturing) {
                // Somewhere inside the store that follows: it takes milliseconds.
                const auto moment = std::chrono::steady_clock::now() +
                                    std::chrono::microseconds(std::uniform_int_distribution<long long>(
                                        0, stores ? storeMicrosSum / stores : 4000)(random));
                while (auto more = child.nextLine(moment))
                    take(*more);
            }
            if ((atCapture && capturing) || (!atCapture && ticks >= killTick)) {
                ASSERT_EQ(child.end(SIGKILL), 128 + SIGKILL) << "it ended before the kill";
                killed = true;
                break;
            }
        }
        ASSERT_TRUE(killed) << "the child ended before it was killed";
        // What it wrote before it died.
        while (auto l = child.nextLine(kSilence))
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
    ChildProcess last = crashChild("drain");
    ASSERT_TRUE(last.started());
    while (last.nextLine(kSilence)) {
    }
    EXPECT_EQ(last.end(0, std::chrono::seconds(60)), 0) << "the queue did not drain";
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
