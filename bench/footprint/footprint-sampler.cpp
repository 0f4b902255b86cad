// footprint-sampler: measures running processes from /proc.
//
//   footprint-sampler [--seconds N] NAME=PID [REFERENCE=PID]
//
// Samples every process once a second for N seconds (default 60) and prints
// each figure: CPU milliseconds per second (utime + stime), RSS at the start,
// end and peak and its growth, threads, voluntary and involuntary context
// switches per second (all threads) and open descriptors at the start and
// end. With a second process, prints the first one's ratio to it too. The
// goals are checked for the first process; exit status 0 when all are met,
// 3 when one is not, 1 on bad usage or a process that ended.
#include "bench/footprint/FootprintFigures.h"
#include "bench/footprint/ProcessSample.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kCpuRatioGoal = 1.5;
constexpr double kCpuMsGoal = 3.0;
constexpr double kRssMiBGoal = 60.0;
// RSS moves by a few pages either way; more than this over the run is growth.
constexpr double kRssGrowthToleranceKiB = 256.0;

struct Subject {
    std::string name;
    pid_t pid = 0;
    std::vector<ProcessSample> samples;
};

int usage() {
    std::fprintf(stderr, "usage: footprint-sampler [--seconds N] NAME=PID [REFERENCE=PID]\n");
    return 1;
}

void row(const char* figure, double subject, const FootprintFigures* reference, double referenceValue,
         const char* goal = "") {
    std::printf("%-24s %12.2f", figure, subject);
    if (reference)
        std::printf(" %12.2f %8.2f", referenceValue, referenceValue > 0 ? subject / referenceValue : 0.0);
    std::printf("   %s\n", goal);
}

const char* verdict(bool met) {
    return met ? "met" : "NOT MET";
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    std::vector<Subject> subjects;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
            continue;
        }
        const char* equals = std::strchr(argv[i], '=');
        if (!equals || equals == argv[i] || std::atoi(equals + 1) <= 0)
            return usage();
        subjects.push_back({std::string(argv[i], static_cast<std::size_t>(equals - argv[i])),
                            static_cast<pid_t>(std::atoi(equals + 1)),
                            {}});
    }
    if (subjects.empty() || subjects.size() > 2 || seconds < 1)
        return usage();

    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick <= seconds; ++tick) {
        std::this_thread::sleep_until(start + std::chrono::seconds(tick));
        for (auto& subject : subjects) {
            auto sample = readProcessSample(subject.pid);
            if (!sample) {
                std::fprintf(stderr, "footprint-sampler: %s (pid %d) has ended\n", subject.name.c_str(),
                             static_cast<int>(subject.pid));
                return 1;
            }
            subject.samples.push_back(*sample);
        }
    }

    const FootprintFigures f = FootprintFigures::of(subjects[0].samples);
    const bool hasReference = subjects.size() == 2;
    const FootprintFigures r = hasReference ? FootprintFigures::of(subjects[1].samples) : FootprintFigures{};
    const FootprintFigures* ref = hasReference ? &r : nullptr;

    std::printf("%-24s %12s", "figure", subjects[0].name.c_str());
    if (hasReference)
        std::printf(" %12s %8s", subjects[1].name.c_str(), "ratio");
    std::printf("   goal (%s, %.0f s)\n", subjects[0].name.c_str(), f.seconds);

    const bool cpuAbsolute = f.cpuMsPerSecond <= kCpuMsGoal;
    const bool cpuRatio = !hasReference || f.cpuMsPerSecond <= kCpuRatioGoal * r.cpuMsPerSecond;
    const bool rss = f.rssMaxMiB <= kRssMiBGoal;
    const bool rssGrowth = f.rssGrowthKiB <= kRssGrowthToleranceKiB;
    const bool fdGrowth = f.fdsEnd <= f.fdsStart;
    char goal[160];
    std::snprintf(goal, sizeof goal, "<= %.1f ms/s: %s%s%s", kCpuMsGoal, verdict(cpuAbsolute),
                  hasReference ? "; <= 1.5x reference: " : "", hasReference ? verdict(cpuRatio) : "");
    row("CPU ms/s", f.cpuMsPerSecond, ref, r.cpuMsPerSecond, goal);
    std::snprintf(goal, sizeof goal, "peak <= %.0f MB: %s", kRssMiBGoal, verdict(rss));
    row("RSS MiB start", f.rssStartMiB, ref, r.rssStartMiB);
    row("RSS MiB end", f.rssEndMiB, ref, r.rssEndMiB);
    row("RSS MiB peak", f.rssMaxMiB, ref, r.rssMaxMiB, goal);
    std::snprintf(goal, sizeof goal, "no growth (<= %.0f KiB): %s", kRssGrowthToleranceKiB,
                  verdict(rssGrowth));
    row("RSS growth KiB", f.rssGrowthKiB, ref, r.rssGrowthKiB, goal);
    row("threads start", f.threadsStart, ref, r.threadsStart);
    row("threads end", f.threadsEnd, ref, r.threadsEnd);
    row("voluntary cs/s", f.voluntaryPerSecond, ref, r.voluntaryPerSecond);
    row("involuntary cs/s", f.involuntaryPerSecond, ref, r.involuntaryPerSecond);
    row("open fds start", f.fdsStart, ref, r.fdsStart);
    std::snprintf(goal, sizeof goal, "no growth: %s", verdict(fdGrowth));
    row("open fds end", f.fdsEnd, ref, r.fdsEnd, goal);
    return cpuAbsolute && cpuRatio && rss && rssGrowth && fdGrowth ? 0 : 3;
}
