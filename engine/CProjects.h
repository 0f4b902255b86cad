#pragma once

#include "support/CProject.h"

#include <map>
#include <string>

// Every project the service has listed during this run, in job-name order.
// Two jobs may share a name: both are kept, in the order first seen, each
// known by its job id. Entries are only ever added, so a pointer from find()
// stays valid for the run.
class CProjects {
public:
    // Keeps the first record seen for a job (its name and id).
    void add(CProject project);
    // The first job of that name.
    const CProject* find(const std::string& jobName);
    // The job of that name at this place among the jobs of that name (0: the first).
    const CProject* find(const std::string& jobName, int occurrence);
    CProject* getOrCreate(const std::string& jobName);
    const std::multimap<std::string, CProject>& all() const { return projects; }

private:
    std::multimap<std::string, CProject> projects;
};
