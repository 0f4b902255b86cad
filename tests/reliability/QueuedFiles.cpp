/*
 * Lays fake captures into a folder's logs queue and records each file's MD5, then compares what a
 * DevServer stored against that record. addCapture writes four files per capture and stores name
 * to digest; queuedName turns a stored upload or S3 object back into the queued file name;
 * storedDigests gathers, for every such name, the MD5 of each stored copy. missingFrom and
 * notArrived look from the queued side and are content with one matching copy, while strayIn looks
 * from the stored side and reports every copy whose bytes differ.
 */
#include "tests/reliability/QueuedFiles.h"

#include "engine/CMXApp.h"
#include "platform/Folders.h"
#include "platform/Md5.h"
#include "support/CCrypto.h"
#include "tests/common/TestEnv.h"

#include <filesystem>
#include <set>

void QueuedFiles::addCapture(const std::string& folder, const std::string& captureName, int seed) {
    std::filesystem::create_directories(folder + "/logs");
    // The length and fill letter follow the seed, e.g. seed 3 gives 4096 + 291 = 4387 copies of
    // 'd', so captures with different seeds get different bytes and different digests.
    std::string full =
        "\x89PNG\r\n\x1a\n" + std::string(4096 + seed * 97, static_cast<char>('a' + seed % 26));
    full += "full " + std::to_string(seed);
    // The full image's MD5 is part of all four names: the image, both reductions, and the log file
    // after the log's own salted MD5.
    const std::string digest = platform::md5Hex(full);
    const std::string activity = "status: capture " + std::to_string(seed) + "\nFirefox\n";
    const std::string base = captureName + "_" + digest;
    // A std::map, so the files are written in name order; calling again with the same captureName
    // and seed rewrites the same names and replaces their digests.
    const std::map<std::string, std::string> files = {
        {captureName + "_" + platform::md5Hex(activity + g_signSalt) + "_" + digest + "_" +
             CMXApp::kClientVersion + ".txt",
         activity},
        {base + ".jpg", full},
        {base + "_prev.jpg", "preview " + std::to_string(seed) + std::string(1500, 'p')},
        {base + "_tm.jpg", "thumbnail " + std::to_string(seed)},
    };
    for (const auto& [name, bytes] : files) {
        writeBytes(folder + "/logs/" + name, bytes);
        // The digest of exactly the bytes written, which stored copies are later matched against.
        digests[name] = platform::md5Hex(bytes);
    }
}

std::string QueuedFiles::queuedName(const DevStoredFile& file, bool s3) {
    if (!s3)
        return platform::fileNameOf(file.formFilename);
    // "/<user>/<job>/<rest>" back to "<user>_<job>_<rest>".
    std::string name = file.key.substr(file.key.find_first_not_of('/'));
    // Only the first two slashes become underscores; any later slash in the rest stays as it is.
    for (int i = 0; i < 2; ++i)
        if (const size_t slash = name.find('/'); slash != std::string::npos)
            name[slash] = '_';
    return name;
}

namespace {

// A multiset per name, so an object stored twice keeps both digests, even equal ones.
std::map<std::string, std::multiset<std::string>> storedDigests(const DevServer& server) {
    std::map<std::string, std::multiset<std::string>> stored;
    for (const auto& file : server.uploads())
        stored[QueuedFiles::queuedName(file, false)].insert(platform::md5Hex(readBytes(file.path)));
    for (const auto& file : server.s3Objects())
        stored[QueuedFiles::queuedName(file, true)].insert(platform::md5Hex(readBytes(file.path)));
    return stored;
}

} // namespace

std::string QueuedFiles::missingFrom(const DevServer& server) const {
    const auto stored = storedDigests(server);
    std::string out;
    for (const auto& [name, digest] : digests) {
        const auto found = stored.find(name);
        if (found == stored.end())
            out += "never arrived: " + name + "\n";
        else if (found->second.count(digest) == 0)
            out += "arrived with other bytes: " + name + "\n";
    }
    return out;
}

std::vector<std::string> QueuedFiles::notArrived(const DevServer& server) const {
    const auto stored = storedDigests(server);
    std::vector<std::string> out;
    for (const auto& [name, digest] : digests) {
        const auto found = stored.find(name);
        // The same test as missingFrom, but only the names are returned, without telling a missing
        // file from one that arrived with other bytes.
        if (found == stored.end() || found->second.count(digest) == 0)
            out.push_back(name);
    }
    return out;
}

std::string QueuedFiles::strayIn(const DevServer& server) const {
    std::string out;
    for (const auto& [name, seen] : storedDigests(server)) {
        const auto queued = digests.find(name);
        if (queued == digests.end()) {
            out += "stored but never queued: " + name + "\n";
            continue;
        }
        // A name stored several times is reported once for each copy that differs from its queued
        // digest.
        for (const auto& digest : seen)
            if (digest != queued->second)
                out += "stored with other bytes: " + name + "\n";
    }
    return out;
}
