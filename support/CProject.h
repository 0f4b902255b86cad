#pragma once

#include "support/CRecord.h"

// One project (a job) of the project list.
class CProject : public CRecord {
public:
    using CRecord::CRecord;

    std::string jobId() const { return get("job_id"); }
    std::string jobName() const { return get("job_name"); }
};
