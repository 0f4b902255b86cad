// footprint-sampler: measures running processes from /proc.
//
//   footprint-sampler [--seconds N] NAME=PID [REFERENCE=PID [OTHER=PID]]
//
// Samples every process once a second for N seconds (default 60) and prints
// each figure: CPU milliseconds per second (each thread's time on a CPU from
// schedstat, to the nanosecond; and utime + stime, in clock ticks), RSS at
// the start, end and peak and its growth, threads, voluntary and involuntary
// context switches per second (thread by thread) and open descriptors at the
// start and end. With more processes, prints the first one's ratio to each
// too. The goals are checked for the first process, the CPU ratio against the
// second; exit status 0 when all are met, 3 when one is not, 1 on bad usage or
// a process that ended.
#include "bench/footprint/FootprintFigures.h"
#include "bench/footprint/ProcessSample.h"

#include <algorithm>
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
    std::fprintf(stderr, "usage: footprint-sampler [--seconds N] NAME=PID [REFERENCE=PID [OTHER=PID]]\n");
    return 1;
}

// The subject's figure, then each other process's with the subject's ratio to it.
void row(const char* figure, const std::vector<double>& values, const char* goal = "") {
    std::printf("%-24s %12.2f", figure, values.front());
    for (std::size_t i = 1; i < values.size(); ++i)
        std::printf(" %12.2f %8.2f", values[i], values[i] > 0 ? values.front() / values[i] : 0.0);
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
    if (subjects.empty() || subjects.size() > 3 || seconds < 1)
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

    std::vector<FootprintFigures> figures;
    for (const auto& subject : subjects)
        figures.push_back(FootprintFigures::of(subject.samples));
    const FootprintFigures& f = figures.front();
    const bool hasReference = figures.size() >= 2;
    const auto each = [&](auto figure) {
        std::vector<double> values;
        for (const auto& g : figures)
            values.push_back(static_cast<double>(figure(g)));
        return values;
    };

    std::printf("%-24s %12s", "figure", subjects[0].name.c_str());
    for (std::size_t i = 1; i < subjects.size(); ++i)
        std::printf(" %12s %8s", subjects[i].name.c_str(), "ratio");
    std::printf("   goal (%s, %.0f s)\n", subjects[0].name.c_str(), f.seconds);

    // One kind of CPU figure for all: run time where every process gave it.
    const bool exact = std::all_of(figures.begin(), figures.end(), [](const auto& g) { return g.exactCpu; });
    const auto cpu = [exact](const FootprintFigures& g) {
        return exact ? g.cpuMsPerSecond : g.tickCpuMsPerSecond;
    };
    const bool cpuAbsolute = cpu(f) <= kCpuMsGoal;
    const bool cpuRatio = !hasReference || cpu(f) <= kCpuRatioGoal * cpu(figures[1]);
    const bool rss = f.rssMaxMiB <= kRssMiBGoal;
    const bool rssGrowth = f.rssGrowthKiB <= kRssGrowthToleranceKiB;
    const bool fdGrowth = f.fdsEnd <= f.fdsStart;
    char goal[200];
    std::snprintf(goal, sizeof goal, "<= %.1f ms/s: %s%s%s%s", kCpuMsGoal, verdict(cpuAbsolute),
                  hasReference ? "; <= 1.5x " : "", hasReference ? subjects[1].name.c_str() : "",
                  hasReference ? (cpuRatio ? ": met" : ": NOT MET") : "");
    row(exact ? "CPU ms/s (run time)" : "CPU ms/s (clock ticks)", each(cpu), goal);
    if (exact)
        row("CPU ms/s (clock ticks)", each([](const auto& g) { return g.tickCpuMsPerSecond; }));
    std::snprintf(goal, sizeof goal, "peak <= %.0f MB: %s", kRssMiBGoal, verdict(rss));
    row("RSS MiB start", each([](const auto& g) { return g.rssStartMiB; }));
    row("RSS MiB end", each([](const auto& g) { return g.rssEndMiB; }));
    row("RSS MiB peak", each([](const auto& g) { return g.rssMaxMiB; }), goal);
    std::snprintf(goal, sizeof goal, "no growth (<= %.0f KiB): %s", kRssGrowthToleranceKiB,
                  verdict(rssGrowth));
    row("RSS growth KiB", each([](const auto& g) { return g.rssGrowthKiB; }), goal);
    row("threads start", each([](const auto& g) { return g.threadsStart; }));
    row("threads end", each([](const auto& g) { return g.threadsEnd; }));
    row("voluntary cs/s", each([](const auto& g) { return g.voluntaryPerSecond; }));
    row("involuntary cs/s", each([](const auto& g) { return g.involuntaryPerSecond; }));
    row("open fds start", each([](const auto& g) { return g.fdsStart; }));
    std::snprintf(goal, sizeof goal, "no growth: %s", verdict(fdGrowth));
    row("open fds end", each([](const auto& g) { return g.fdsEnd; }), goal);
    return cpuAbsolute && cpuRatio && rss && rssGrowth && fdGrowth ? 0 : 3;
}
