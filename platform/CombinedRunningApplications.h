#pragma once

#include "platform/RunningApplications.h"

#include <vector>

namespace platform {

// The names of several sources as one list: each source's names in its own
// order, the sources in the order given, a name that an earlier source gave
// left out (an XWayland window is an X client and a compositor toplevel).
class CombinedRunningApplications : public RunningApplications {
public:
    // Not owned; null entries are skipped.
    explicit CombinedRunningApplications(std::vector<RunningApplications*> sources);
    std::vector<std::string> localizedNames() override;

private:
    std::vector<RunningApplications*> sources;
};

} // namespace platform
