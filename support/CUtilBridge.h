#pragma once

#include "support/StringMap.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

// Who may read a file that writeFile creates.
enum class FileAccess {
    Default,   // as the umask allows
    OwnerOnly, // 0600 from the first byte on, whatever the umask
};

// Files and paths of the application-support folder, and text conversions.
// Paths given out are absolute, "/"-separated, without a trailing "/".
class CUtilBridge {
public:
    // The sub-folder (empty: the folder itself), created with its parents.
    static std::string appSupportPath(const std::string& subFolder);
    // Looks for the path inside the application-support folder, even when it begins with "/".
    static bool fileExists(const std::string& relativePath);
    // The whole file as UTF-8 (UTF-16 when it starts with a byte-order mark); empty when unreadable.
    static std::string readFile(const std::string& path);
    // readFile for a file that is only ever small: nothing, with the reason in why,
    // when it cannot be read or holds more than limit bytes.
    static std::optional<std::string> readSmallFile(const std::string& path, size_t limit, std::string& why);
    // The text of a file's bytes, decoded as readFile does.
    static std::string decodeText(std::string bytes);
    // A folder 0700 or a file 0600 from now on; a failure is logged.
    static bool makeOwnerOnly(const std::string& path);
    // Replaces the file atomically with FF FE and the content in UTF-16LE; false for
    // content that is not UTF-8 and for any failure, which leave the old file alone
    // (error, when given, then says why).
    static bool writeFile(const std::string& path, const std::string& content,
                          FileAccess access = FileAccess::Default, std::string* error = nullptr);
    // Removes a file or a folder with its contents; a failure is logged.
    static bool removeFile(const std::string& path);
    // Never replaces an existing destination.
    static bool moveFile(const std::string& from, const std::string& to);
    // Full paths of the entries, in the file system's order, without names holding ".DS_".
    static std::vector<std::string> listDirectory(const std::string& subFolder);
    // The web base URL followed by the path; nothing when that is not a valid URL.
    static std::optional<std::string> siteURL(const std::string& relativePath);

    // MD5 of the text up to its first NUL byte, as 32 lower-case hex digits.
    static std::string md5Hex(std::string text);

    // A JSON object of strings, flat; throws JSONConversionError for any other value.
    static StringMap toStringMap(const nlohmann::json& object);
    // A JSON object of such objects; throws JSONConversionError likewise.
    static NestedStringMap toNestedStringMap(const nlohmann::json& object);
};
