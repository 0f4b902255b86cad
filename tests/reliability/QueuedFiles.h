#pragma once

#include "tools/devserver/DevServer.h"

#include <map>
#include <string>
#include <vector>

// Captures laid into the upload queue as the capture store names them, and the
// check that what the stand-in stored is byte for byte what was queued.
class QueuedFiles {
public:
    // One capture's four files (activity log, full image, two reductions) with
    // distinct contents, in <folder>/logs.
    void addCapture(const std::string& folder, const std::string& captureName, int seed);
    std::size_t size() const { return digests.size(); }

    // Every queued file arrived once, under its own name, with its own MD5; an
    // empty text when so, else what is missing or wrong.
    std::string missingFrom(const DevServer& server) const;
    // The queued files that have not arrived whole.
    std::vector<std::string> notArrived(const DevServer& server) const;
    // Stored objects with no queued file behind them, or a wrong content.
    std::string strayIn(const DevServer& server) const;

    // The file name each stored object stands for: the upload's file name, or
    // the S3 key's last part with its "<user>_<job>_" folders put back.
    static std::string queuedName(const DevStoredFile& file, bool s3);

private:
    std::map<std::string, std::string> digests; // file name -> MD5 of its bytes
};
