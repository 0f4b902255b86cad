#pragma once

#include "support/CProject.h"

#include <map>
#include <string>

// Every project the service has listed during this run, by job name. Entries
// are only ever added, so a pointer from find() stays valid for the run.
class CProjects {
public:
    // Keeps the first record seen for a job name.
    void add(CProject project);
    const CProject* find(const std::string& jobName);
    CProject* getOrCreate(const std::string& jobName);
    const std::map<std::string, CProject>& all() const { return projects; }

private:
    std::map<std::string, CProject> projects;
};
