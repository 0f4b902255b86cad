#pragma once

#include "bench/footprint/ProcessSample.h"

#include <vector>

// A process's footprint over a run of samples, taken at regular times.
struct FootprintFigures {
    double seconds = 0;
    // Time on a CPU: to the nanosecond where every sample read each thread's
    // schedstat, else from the clock ticks.
    double cpuMsPerSecond = 0;
    bool exactCpu = false;
    // user + system time: 10 ms ticks, coarse for a process that needs about 1 ms/s.
    double tickCpuMsPerSecond = 0;
    // Followed thread by thread: a thread that ends takes nothing back.
    double voluntaryPerSecond = 0;
    double involuntaryPerSecond = 0;
    double rssStartMiB = 0, rssEndMiB = 0, rssMaxMiB = 0;
    // Mean RSS of the last tenth of the run less that of the first tenth.
    double rssGrowthKiB = 0;
    int threadsStart = 0, threadsEnd = 0;
    int fdsStart = 0, fdsEnd = 0;

    // At least two samples; fewer give all zeros.
    static FootprintFigures of(const std::vector<ProcessSample>& samples);
};
