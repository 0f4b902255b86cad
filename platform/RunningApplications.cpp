#include "platform/RunningApplications.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<RunningApplications*> g_source{nullptr};
}

void setRunningApplications(RunningApplications* source) {
    g_source.store(source);
}

std::vector<std::string> runningApplicationNames() {
    RunningApplications* source = g_source.load();
    return source ? source->localizedNames() : std::vector<std::string>{};
}

} // namespace platform
