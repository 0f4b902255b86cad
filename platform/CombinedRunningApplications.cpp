#include "platform/CombinedRunningApplications.h"

#include <algorithm>

namespace platform {

CombinedRunningApplications::CombinedRunningApplications(std::vector<RunningApplications*> sources)
    : sources(std::move(sources)) {}

std::vector<std::string> CombinedRunningApplications::localizedNames() {
    std::vector<std::string> names;
    for (RunningApplications* source : sources) {
        if (!source)
            continue;
        // A few dozen names at most: a linear look-up keeps the order simply.
        for (std::string& name : source->localizedNames())
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
    }
    return names;
}

} // namespace platform
