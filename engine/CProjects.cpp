#include "engine/CProjects.h"

void CProjects::add(CProject project) {
    const std::string name = project.jobName();
    projects.emplace(name, std::move(project));
}

const CProject* CProjects::find(const std::string& jobName) {
    if (projects.find(jobName) == projects.end())
        return nullptr;
    return getOrCreate(jobName);
}

CProject* CProjects::getOrCreate(const std::string& jobName) {
    return &projects[jobName];
}
