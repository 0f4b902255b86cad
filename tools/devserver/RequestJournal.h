#pragma once

#include "tools/devserver/DevServerConfig.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// Every request the service saw: kept in memory for tests and appended to the
// log file as one JSON line (method, target, status, sizes, time, fault; no
// header or body, so no password digest or signature lands there).
class RequestJournal {
public:
    RequestJournal() = default;
    ~RequestJournal();
    RequestJournal(const RequestJournal&) = delete;
    RequestJournal& operator=(const RequestJournal&) = delete;

    // False, with the reason, when the file cannot be opened for appending.
    bool open(const std::string& path, std::string& error);
    void add(DevRequestRecord record);
    std::vector<DevRequestRecord> records() const;

    static std::string logLine(const DevRequestRecord& record);

private:
    // The oldest records go once there are this many; the log file keeps all.
    static constexpr std::size_t kKept = 10000;

    mutable std::mutex mutex;
    std::vector<DevRequestRecord> kept;
    std::FILE* file = nullptr;
};
