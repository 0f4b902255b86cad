#include "bench/footprint/FootprintFigures.h"
#include "bench/footprint/ProcessSample.h"
#include "tests/desktop/DesktopEnvironment.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <ctime>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

ProcessSample sampleAt(std::chrono::milliseconds t, double cpuMs, long rssKiB, long voluntary, int fds) {
    ProcessSample s;
    s.at = std::chrono::steady_clock::time_point(t);
    s.cpuMs = cpuMs;
    s.rssKiB = rssKiB;
    s.threads = 3;
    s.voluntary = voluntary;
    s.involuntary = voluntary / 2;
    s.openFds = fds;
    return s;
}

TEST(FootprintFiguresTest, RatesOverTheRunAndGrowthBetweenItsEnds) {
    // 20 samples a second apart: 2 ms of CPU and 4 switches a second; RSS a steady 30 MiB with one
    // spike, then 1 MiB more in the last two samples; one descriptor more at the end.
    std::vector<ProcessSample> samples;
    for (int i = 0; i < 20; ++i)
        samples.push_back(sampleAt(i * 1000ms, 100 + 2.0 * i,
                                   i == 7    ? 40960
                                   : i >= 18 ? 31744
                                             : 30720,
                                   8 * i / 2, i == 19 ? 11 : 10));
    const FootprintFigures f = FootprintFigures::of(samples);
    EXPECT_DOUBLE_EQ(f.seconds, 19);
    EXPECT_DOUBLE_EQ(f.cpuMsPerSecond, 2);
    EXPECT_DOUBLE_EQ(f.voluntaryPerSecond, 4);
    EXPECT_DOUBLE_EQ(f.involuntaryPerSecond, 2);
    EXPECT_DOUBLE_EQ(f.rssStartMiB, 30);
    EXPECT_DOUBLE_EQ(f.rssEndMiB, 31);
    EXPECT_DOUBLE_EQ(f.rssMaxMiB, 40);
    EXPECT_DOUBLE_EQ(f.rssGrowthKiB, 1024); // the spike in the middle is no growth
    EXPECT_EQ(f.fdsStart, 10);
    EXPECT_EQ(f.fdsEnd, 11);

    EXPECT_DOUBLE_EQ(FootprintFigures::of({samples[0]}).cpuMsPerSecond, 0);
    EXPECT_DOUBLE_EQ(FootprintFigures::of({}).seconds, 0);
    EXPECT_FALSE(f.exactCpu); // no thread's run time was read: the clock ticks stand
    EXPECT_DOUBLE_EQ(f.tickCpuMsPerSecond, 2);
}

TEST(FootprintFiguresTest, FollowsEachThreadSoThatOneEndingTakesNothingBack) {
    // Over 4 s: the main thread runs 1 ms and switches twice a second; a pool thread that had run
    // 500 ms before the run does 1 ms more and ends after the second sample; a thread born in the
    // third second has run 2 ms by the end. The clock ticks say nothing in such a short run.
    const auto at = [](int second, std::map<pid_t, TaskCounters> tasks) {
        ProcessSample s;
        s.at = std::chrono::steady_clock::time_point(second * 1000ms);
        s.cpuMs = 10;
        s.tasks = std::move(tasks);
        s.exactRunTime = true;
        for (const auto& [id, t] : s.tasks)
            s.voluntary += t.voluntary, s.involuntary += t.involuntary;
        return s;
    };
    const std::vector<ProcessSample> samples = {
        at(0, {{1, {100, 10, 1}}, {2, {500, 400, 40}}}),
        at(1, {{1, {101, 12, 1}}, {2, {501, 402, 40}}}),
        at(2, {{1, {102, 14, 1}}}),
        at(3, {{1, {103, 16, 1}}, {3, {1, 1, 0}}}),
        at(4, {{1, {104, 18, 1}}, {3, {2, 2, 0}}}),
    };
    const FootprintFigures f = FootprintFigures::of(samples);
    EXPECT_TRUE(f.exactCpu);
    EXPECT_DOUBLE_EQ(f.cpuMsPerSecond, (4 + 1 + 2) / 4.0);
    EXPECT_DOUBLE_EQ(f.voluntaryPerSecond, (8 + 2 + 2) / 4.0);
    EXPECT_DOUBLE_EQ(f.involuntaryPerSecond, 0);
    EXPECT_DOUBLE_EQ(f.tickCpuMsPerSecond, 0);

    // One sample without a thread's run time: the clock ticks stand for the whole run.
    auto partial = samples;
    partial[2].exactRunTime = false;
    EXPECT_FALSE(FootprintFigures::of(partial).exactCpu);
    EXPECT_DOUBLE_EQ(FootprintFigures::of(partial).cpuMsPerSecond, 0);
}

TEST(ProcessSampleTest, ReadsAProcessWhoseNameHasBlanksAndParentheses) {
    char name[16] = {};
    prctl(PR_GET_NAME, name);
    prctl(PR_SET_NAME, "a) (b c) 1 2");
    const auto sample = readProcessSample(getpid());
    prctl(PR_SET_NAME, name);
    ASSERT_TRUE(sample);
    int tasks = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        tasks += entry.is_directory();
    EXPECT_EQ(sample->threads, tasks);
    // The process's own CPU time so far, as the C library counts it.
    EXPECT_NEAR(sample->cpuMs, std::clock() * 1000.0 / CLOCKS_PER_SEC, 50);
    EXPECT_TRUE(sample->exactRunTime);
    ASSERT_EQ(sample->tasks.size(), static_cast<std::size_t>(tasks));
    ASSERT_TRUE(sample->tasks.count(gettid()));
    double runMs = 0;
    for (const auto& [id, task] : sample->tasks)
        runMs += task.runMs;
    EXPECT_NEAR(runMs, std::clock() * 1000.0 / CLOCKS_PER_SEC, 50);
    EXPECT_GT(sample->rssKiB, 0);
    EXPECT_GE(sample->openFds, 3);
    EXPECT_GT(sample->voluntary + sample->involuntary, 0);
}

TEST(ProcessSampleTest, MeasuresTheBareQtProgramAndNothingOnceItEnded) {
    pid_t pid = 0;
    {
        QProcess bare;
        bare.start(MOXTREL_FOOTPRINT_BARE, {});
        ASSERT_TRUE(bare.waitForStarted());
        pid = static_cast<pid_t>(bare.processId());
        // Qt's X event reader runs once the program has connected to the display.
        std::optional<ProcessSample> sample;
        ASSERT_TRUE(waitFor([&] {
            sample = readProcessSample(pid);
            return sample && sample->threads >= 2 && sample->rssKiB > 8 * 1024;
        }));
        EXPECT_LT(sample->rssKiB, 200 * 1024);
        EXPECT_GE(sample->openFds, 4);
        EXPECT_GE(sample->cpuMs, 0);
        bare.kill();
        ASSERT_TRUE(bare.waitForFinished());
    }
    EXPECT_FALSE(readProcessSample(pid));
}

} // namespace
