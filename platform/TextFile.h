#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

bool isValidUtf8(const std::string& text);
// UTF-8 to UTF-16LE code units, two bytes each; the input must be valid UTF-8.
std::string utf8ToUtf16le(const std::string& text);
// UTF-16 (either byte order) to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(const std::string& bytes, bool bigEndian);

// Reads the whole file; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& bytes);

enum class ReadResult { Ok, Unreadable, TooLarge };
// Reads the whole file when it holds at most limit bytes; a larger one is not
// read beyond limit + 1 bytes, so a huge file costs no memory or time.
ReadResult readFileUpTo(const std::string& path, size_t limit, std::string& bytes);

// Makes a folder 0700 or a regular file 0600, not following a symbolic link;
// false (errno set) when that fails or the path is neither.
bool makeOwnerOnly(const std::string& path);

// Writes the bytes to a temporary file (created with the given mode before any
// byte is written; less the umask, except that a mode for the owner alone is
// set exactly), syncs it and renames it over the path, so a reader sees
// either the old file or the whole new one. The temporary file lies beside the
// path, or in stagingFolder (same file system) when a reader of the path's
// folder must not see it at all. On failure, error (when given) says why.
bool writeFileAtomically(const std::string& path, const std::string& bytes, mode_t mode,
                         const std::string& stagingFolder = {}, std::string* error = nullptr);

} // namespace platform
