#pragma once

#include <string>
#include <vector>

namespace platform {

// The applications running on the user's desktop, by the names people know them by.
class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // First-seen order, no repeats, valid UTF-8; may be called from any thread.
    virtual std::vector<std::string> localizedNames() = 0;
};

// Installs the process-wide source (not owned); nullptr removes it.
void setRunningApplications(RunningApplications* source);
// The names from the installed source, or none without one.
std::vector<std::string> runningApplicationNames();

} // namespace platform
