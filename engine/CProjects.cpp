/*
 * Keeps listed jobs in a multimap keyed by job name, so jobs of one name sit together in insertion
 * order and find() counts them by position.
 */
#include "engine/CProjects.h"

void CProjects::add(CProject project) {
    const std::string name = project.jobName();
    const auto [first, last] = projects.equal_range(name);
    // A job id already kept under this name makes the call a no-op.
    for (auto it = first; it != last; ++it)
        if (it->second.jobId() == project.jobId())
            return;
    // Placed after the jobs of the same name already kept.
    projects.emplace_hint(last, name, std::move(project));
}

const CProject* CProjects::find(const std::string& jobName) {
    return find(jobName, 0);
}

const CProject* CProjects::find(const std::string& jobName, int occurrence) {
    auto [it, last] = projects.equal_range(jobName);
    // Steps occurrence entries in; running past the last, or a negative occurrence, gives nullptr.
    for (; it != last && occurrence > 0; --occurrence)
        ++it;
    return it == last || occurrence < 0 ? nullptr : &it->second;
}

CProject* CProjects::getOrCreate(const std::string& jobName) {
    const auto found = projects.find(jobName);
    return found != projects.end() ? &found->second : &projects.emplace(jobName, CProject())->second;
}
