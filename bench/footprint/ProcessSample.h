#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

// What /proc tells about a running process at one moment.
struct ProcessSample {
    std::chrono::steady_clock::time_point at;
    double cpuMs = 0;   // user + system time so far, all threads
    long rssKiB = 0;    // resident set
    int threads = 0;    // live threads
    long voluntary = 0; // context switches so far, summed over live threads
    long involuntary = 0;
    int openFds = 0; // entries in /proc/<pid>/fd
};

// Nothing when the process is gone or /proc cannot be read.
std::optional<ProcessSample> readProcessSample(pid_t pid);
