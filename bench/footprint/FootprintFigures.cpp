#include "bench/footprint/FootprintFigures.h"

#include <algorithm>

namespace {

double meanRssKiB(std::vector<ProcessSample>::const_iterator from,
                  std::vector<ProcessSample>::const_iterator to) {
    double sum = 0;
    for (auto it = from; it != to; ++it)
        sum += it->rssKiB;
    return sum / static_cast<double>(to - from);
}

} // namespace

FootprintFigures FootprintFigures::of(const std::vector<ProcessSample>& samples) {
    FootprintFigures figures;
    if (samples.size() < 2)
        return figures;
    const ProcessSample& first = samples.front();
    const ProcessSample& last = samples.back();
    figures.seconds = std::chrono::duration<double>(last.at - first.at).count();
    if (figures.seconds > 0) {
        figures.tickCpuMsPerSecond = (last.cpuMs - first.cpuMs) / figures.seconds;
        const bool perThread = std::all_of(samples.begin(), samples.end(),
                                           [](const ProcessSample& s) { return !s.tasks.empty(); });
        figures.exactCpu = perThread && std::all_of(samples.begin(), samples.end(),
                                                    [](const ProcessSample& s) { return s.exactRunTime; });
        TaskCounters grown;
        if (perThread) {
            for (auto later = samples.begin() + 1; later != samples.end(); ++later) {
                const auto& earlier = (later - 1)->tasks;
                for (const auto& [id, now] : later->tasks) {
                    // A thread born since the earlier sample counts all it has done.
                    const auto before = earlier.find(id);
                    const TaskCounters then = before == earlier.end() ? TaskCounters{} : before->second;
                    grown.runMs += now.runMs - then.runMs;
                    grown.voluntary += now.voluntary - then.voluntary;
                    grown.involuntary += now.involuntary - then.involuntary;
                }
            }
        } else {
            grown.voluntary = last.voluntary - first.voluntary;
            grown.involuntary = last.involuntary - first.involuntary;
        }
        figures.cpuMsPerSecond =
            figures.exactCpu ? grown.runMs / figures.seconds : figures.tickCpuMsPerSecond;
        figures.voluntaryPerSecond = static_cast<double>(grown.voluntary) / figures.seconds;
        figures.involuntaryPerSecond = static_cast<double>(grown.involuntary) / figures.seconds;
    }
    figures.rssStartMiB = first.rssKiB / 1024.0;
    figures.rssEndMiB = last.rssKiB / 1024.0;
    long maxKiB = 0;
    for (const auto& sample : samples)
        maxKiB = std::max(maxKiB, sample.rssKiB);
    figures.rssMaxMiB = maxKiB / 1024.0;
    // A tenth at each end smooths out the page or two that come and go.
    const auto tenth = std::max<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(samples.size()) / 10);
    figures.rssGrowthKiB = meanRssKiB(samples.end() - tenth, samples.end()) -
                           meanRssKiB(samples.begin(), samples.begin() + tenth);
    figures.threadsStart = first.threads;
    figures.threadsEnd = last.threads;
    figures.fdsStart = first.openFds;
    figures.fdsEnd = last.openFds;
    return figures;
}
