/*
 * Reads and writes the file names of a capture: parse() tries the image endings first, then the
 * activity log's ending, then the bare form, and name() builds the same shapes back from the
 * fields, with base() giving the "C_M" part shared by image names.
 */
#include "engine/CaptureFileName.h"

#include "platform/Folders.h"

#include <algorithm>

namespace {

using Kind = CaptureFileName::Kind;

constexpr std::size_t kDigestSize = 32;
constexpr std::string_view kActivityLogEnding = ".txt";

struct ImageEnding {
    Kind kind;
    std::string_view text;
};
// ".jpg" comes first, yet a reduction still parses as one: for "C_M_prev.jpg" the last 32
// characters before ".jpg" end in "prev", which is not hex, so the loop goes on to "_prev.jpg".
constexpr ImageEnding kImageEndings[] = {
    {Kind::Full, ".jpg"}, {Kind::Preview, "_prev.jpg"}, {Kind::Thumbnail, "_tm.jpg"}};

// Splits "<head>_<digest>", the head not empty.
bool splitDigest(std::string_view text, std::string& head, std::string& digest) {
    // Needs at least one character of head before the "_" and the 32 digits.
    if (text.size() <= kDigestSize + 1 || text[text.size() - kDigestSize - 1] != '_' ||
        !CaptureFileName::isDigest(text.substr(text.size() - kDigestSize)))
        return false;
    head = text.substr(0, text.size() - kDigestSize - 1);
    digest = text.substr(text.size() - kDigestSize);
    return true;
}

} // namespace

std::optional<CaptureFileName> CaptureFileName::parse(std::string_view name) {
    CaptureFileName parsed;
    for (const auto& [kind, ending] : kImageEndings)
        if (name.ends_with(ending) &&
            splitDigest(name.substr(0, name.size() - ending.size()), parsed.capture, parsed.digest)) {
            parsed.kind = kind;
            return parsed;
        }
    if (name.ends_with(kActivityLogEnding)) {
        // The version is what follows the last "_".
        const std::string_view stem = name.substr(0, name.size() - kActivityLogEnding.size());
        // The capture itself may hold "_", so the stem is read from its end: the version, then M,
        // then the content digest, leaving the rest as the capture.
        const std::size_t versionAt = stem.rfind('_');
        std::string withContent;
        if (versionAt == std::string_view::npos ||
            !splitDigest(stem.substr(0, versionAt), withContent, parsed.digest) ||
            !splitDigest(withContent, parsed.capture, parsed.contentDigest))
            return std::nullopt;
        parsed.kind = Kind::ActivityLog;
        parsed.version = stem.substr(versionAt + 1);
        return parsed;
    }
    // "<user>_<job>_<time>_<credit>" with no ending at all.
    if (!name.empty() && name.front() != '_' && std::count(name.begin(), name.end(), '_') == 3 &&
        name.find('.') == std::string_view::npos) {
        // Exactly three "_", none leading, and no "." mark the four joined fields of a capture
        // name.
        parsed.kind = Kind::Bare;
        parsed.capture = name;
        return parsed;
    }
    return std::nullopt;
}

std::string CaptureFileName::name() const {
    if (kind == Kind::ActivityLog)
        return capture + "_" + contentDigest + "_" + digest + "_" + version + std::string(kActivityLogEnding);
    if (kind == Kind::Bare)
        return capture;
    // Only image kinds reach here, and each has an entry in kImageEndings.
    const auto ending = std::find_if(std::begin(kImageEndings), std::end(kImageEndings),
                                     [this](const ImageEnding& e) { return e.kind == kind; });
    return base() + std::string(ending->text);
}

bool CaptureFileName::isDigest(std::string_view text) {
    return text.size() == kDigestSize && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool CaptureFileName::isActivityLog(const std::string& path) {
    return platform::fileNameOf(path).ends_with(kActivityLogEnding);
}
