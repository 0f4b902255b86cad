#include "bench/footprint/ProcessSample.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int countEntries(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count;
}

// "Key:\t value" lines of a status file.
long statusValue(const std::string& text, const std::string& key) {
    const auto at = text.find("\n" + key + ":");
    return at == std::string::npos ? 0 : std::strtol(text.c_str() + at + key.size() + 2, nullptr, 10);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return "\n" + text.str();
}

} // namespace

std::optional<ProcessSample> readProcessSample(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    ProcessSample sample;
    sample.at = std::chrono::steady_clock::now();
    std::ifstream stat(base + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // The command name may hold blanks and parentheses: fields start after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0, threads = 0;
    // Field 3 (state) is the first here; utime and stime are 14 and 15, num_threads 20.
    for (int n = 3; n <= 20 && fields >> field; ++n) {
        if (n == 14)
            utime = std::strtol(field.c_str(), nullptr, 10);
        else if (n == 15)
            stime = std::strtol(field.c_str(), nullptr, 10);
        else if (n == 20)
            threads = std::strtol(field.c_str(), nullptr, 10);
    }
    sample.cpuMs = (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
    sample.threads = static_cast<int>(threads);
    sample.rssKiB = statusValue(readAll(base + "/status"), "VmRSS");
    // Each thread counts its own switches and, in schedstat, its time on a CPU.
    if (DIR* tasks = opendir((base + "/task").c_str())) {
        sample.exactRunTime = true;
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = base + "/task/" + entry->d_name;
            const std::string status = readAll(task + "/status");
            TaskCounters counters;
            counters.voluntary = statusValue(status, "voluntary_ctxt_switches");
            counters.involuntary = statusValue(status, "nonvoluntary_ctxt_switches");
            std::ifstream schedstat(task + "/schedstat");
            unsigned long long runNs = 0;
            if (schedstat >> runNs)
                counters.runMs = static_cast<double>(runNs) / 1e6;
            else
                sample.exactRunTime = false;
            sample.voluntary += counters.voluntary;
            sample.involuntary += counters.involuntary;
            sample.tasks[static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10))] = counters;
        }
        closedir(tasks);
    }
    sample.openFds = countEntries(base + "/fd");
    if (sample.openFds < 0)
        return std::nullopt;
    return sample;
}
