/*
 * Keeps the latest request records in memory behind a mutex. Once open has succeeded, it also
 * appends each record to the log file as one flushed JSON line.
 */
#include "tools/devserver/RequestJournal.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <ctime>

RequestJournal::~RequestJournal() {
    if (file)
        std::fclose(file);
}

bool RequestJournal::open(const std::string& path, std::string& error) {
    std::lock_guard lock(mutex);
    if (file)
        std::fclose(file);
    // Opening again closes the previous file first. On failure no file is held, and add then keeps
    // only the in-memory copy.
    file = std::fopen(path.c_str(), "ae");
    if (!file)
        error = "cannot open " + path + ": " + std::strerror(errno);
    return file != nullptr;
}

std::string RequestJournal::logLine(const DevRequestRecord& record) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[32];
    // The stamp is the time the line is written, in UTC, not the time the request arrived.
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const nlohmann::json line = {{"time", when},
                                 {"method", record.method},
                                 {"target", record.target},
                                 {"status", record.status},
                                 {"request_bytes", record.requestBytes},
                                 {"response_bytes", record.responseBytes},
                                 {"ms", record.milliseconds},
                                 {"fault", record.fault}};
    // Bytes in a target that are not valid UTF-8 are replaced, so dump does not throw.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void RequestJournal::add(DevRequestRecord record) {
    // The line is formatted before the lock is taken, so the lock covers only the file output and
    // the vector.
    const std::string line = logLine(record);
    std::lock_guard lock(mutex);
    if (file) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fflush(file);
    }
    // At 10000 records the oldest 1000 go in one step, leaving 9001 after the push, so erasing
    // happens once per thousand adds.
    if (kept.size() >= kKept)
        kept.erase(kept.begin(), kept.begin() + kKept / 10);
    kept.push_back(std::move(record));
}

std::vector<DevRequestRecord> RequestJournal::records() const {
    std::lock_guard lock(mutex);
    return kept;
}
