#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>

// One thread's counters so far.
struct TaskCounters {
    double runMs = 0;   // time on a CPU, to the nanosecond (schedstat); 0 where not offered
    long voluntary = 0; // context switches
    long involuntary = 0;
};

// What /proc tells about a running process at one moment.
struct ProcessSample {
    std::chrono::steady_clock::time_point at;
    double cpuMs = 0;   // user + system time so far, all threads, in clock ticks
    long rssKiB = 0;    // resident set
    int threads = 0;    // live threads
    long voluntary = 0; // context switches so far, summed over live threads
    long involuntary = 0;
    int openFds = 0; // entries in /proc/<pid>/fd
    // Each live thread by its id: a rate over several samples follows each
    // thread, so a thread that ends takes nothing back from the sum.
    std::map<pid_t, TaskCounters> tasks;
    bool exactRunTime = false; // every thread's schedstat was read
};

// Nothing when the process is gone or /proc cannot be read.
std::optional<ProcessSample> readProcessSample(pid_t pid);
