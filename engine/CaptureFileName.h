#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The name of one file of a capture. A capture C (its name: the ids, the time
// and the credit joined by "_") whose full-size image has the MD5 M leaves
//   the activity log    C_<content MD5>_M_<version>.txt
//   the full image      C_M.jpg
//   its reductions      C_M_prev.jpg and C_M_tm.jpg
// and older builds left the full image in "raw" under C alone. Every digest in
// a name is 32 lower-case hexadecimal digits.
class CaptureFileName {
public:
    enum class Kind { ActivityLog, Full, Preview, Thumbnail, Bare };

    // Nothing for the name of no capture's file.
    static std::optional<CaptureFileName> parse(std::string_view name);
    // The full image or a reduction of capture C with image MD5 M.
    static CaptureFileName image(Kind kind, std::string capture, std::string digest) {
        return {kind, std::move(capture), std::move(digest), {}, {}};
    }
    // The file name that parse() reads back.
    std::string name() const;
    // "C_M": what every file of one capture shares (not for a bare name).
    std::string base() const { return capture + "_" + digest; }

    // 32 lower-case hexadecimal digits, as an MD5 stands in a name.
    static bool isDigest(std::string_view text);
    // Activity logs go to the web API, everything else to S3. The file's own
    // name tells, never the folders above it (a parent may hold ".txt" in its name).
    static bool isActivityLog(const std::string& path);

    bool operator==(const CaptureFileName&) const = default;

    Kind kind = Kind::Full;
    std::string capture;
    std::string digest;        // M, an activity log's too; empty for a bare name
    std::string contentDigest; // an activity log's: the MD5 of its content and the salt
    std::string version;       // an activity log's: the client version
};
