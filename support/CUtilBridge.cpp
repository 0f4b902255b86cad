#include "support/CUtilBridge.h"

#include "platform/Folders.h"
#include "platform/Md5.h"
#include "platform/SystemLog.h"
#include "platform/TextFile.h"
#include "support/CJSONBridge.h"
#include "support/CSettings.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Single separators, no trailing one.
std::string normalised(std::string path) {
    std::string out;
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/')
            out += c;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

std::string cutAtNul(std::string text) {
    if (const auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    return text;
}

bool isUrlCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr && c != '\0';
}

} // namespace

std::string CUtilBridge::appSupportPath(const std::string& subFolder) {
    std::string path = platform::userDataFolder() + "/" + platform::applicationName();
    if (!subFolder.empty())
        path += "/" + subFolder;
    path = normalised(path);
    std::error_code error;
    // Every folder made here is the owner's alone (0700, as XDG asks), whatever the umask.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) == 0)
            chmod(part.c_str(), 0700);
        if (slash == std::string::npos)
            break;
    }
    if (!std::filesystem::is_directory(path, error)) {
        const std::string reason = error ? error.message() : std::string("Not a directory");
        platform::systemLog("Unable to find or create application support directory:\n" + path + ": " +
                            reason);
    }
    // The path tried, even on failure: callers then fail on their own file operations.
    return path;
}

bool CUtilBridge::fileExists(const std::string& relativePath) {
    const std::string path = appSupportPath("") + "/" + relativePath;
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string CUtilBridge::readFile(const std::string& path) {
    std::string bytes;
    if (!platform::readWholeFile(path, bytes))
        return {};
    return decodeText(std::move(bytes));
}

std::optional<std::string> CUtilBridge::readSmallFile(const std::string& path, size_t limit,
                                                      std::string& why) {
    std::string bytes;
    switch (platform::readFileUpTo(path, limit, bytes)) {
    case platform::ReadResult::Ok:
        return decodeText(std::move(bytes));
    case platform::ReadResult::TooLarge:
        why = "larger than " + std::to_string(limit) + " bytes";
        return std::nullopt;
    case platform::ReadResult::Unreadable:
        break;
    }
    why = std::strerror(errno);
    return std::nullopt;
}

bool CUtilBridge::makeOwnerOnly(const std::string& path) {
    if (platform::makeOwnerOnly(path))
        return true;
    platform::systemLog("Cannot make " + path + " private: " + std::strerror(errno));
    return false;
}

std::string CUtilBridge::decodeText(std::string bytes) {
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        text = platform::utf16ToUtf8(bytes.substr(2), false);
    else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
             static_cast<unsigned char>(bytes[1]) == 0xFF)
        text = platform::utf16ToUtf8(bytes.substr(2), true);
    else if (platform::isValidUtf8(bytes))
        text = std::move(bytes);
    // Anything else cannot be decoded and reads as the empty text.
    return cutAtNul(std::move(text));
}

bool CUtilBridge::writeFile(const std::string& path, const std::string& content, FileAccess access,
                            std::string* error) {
    const std::string text = cutAtNul(content);
    if (!platform::isValidUtf8(text)) {
        if (error)
            *error = "the text is not UTF-8";
        return false;
    }
    const std::string bytes = std::string("\xFF\xFE", 2) + platform::utf8ToUtf16le(text);
    return platform::writeFileAtomically(path, bytes, access == FileAccess::OwnerOnly ? 0600 : 0666, {},
                                         error);
}

bool CUtilBridge::removeFile(const std::string& path) {
    // A plain file (the queue's every sent file) goes with one call; a folder,
    // or whatever else unlink refuses, takes the longer way below.
    if (unlink(path.c_str()) == 0)
        return true;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (!std::filesystem::exists(status)) {
        platform::systemLog("Cannot remove " + path + ": " + std::strerror(ENOENT));
        return false;
    }
    std::filesystem::remove_all(path, error);
    if (error) {
        platform::systemLog("Cannot remove " + path + ": " + error.message());
        return false;
    }
    return true;
}

bool CUtilBridge::moveFile(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: a hard link also refuses an existing name.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    unlink(from.c_str());
    return true;
}

std::vector<std::string> CUtilBridge::listDirectory(const std::string& subFolder) {
    const std::string folder = appSupportPath(subFolder);
    std::vector<std::string> paths;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return paths;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name.find(".DS_") != std::string::npos)
            continue;
        paths.push_back(folder + "/" + name);
    }
    closedir(dir);
    return paths;
}

std::optional<std::string> CUtilBridge::siteURL(const std::string& relativePath) {
    const std::string text = CSettings::current().webBaseUrl + relativePath;
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = text[i];
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        if (!isUrlCharacter(c))
            return std::nullopt;
        if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                         !std::isxdigit(static_cast<unsigned char>(text[i + 2]))))
            return std::nullopt;
    }
    return text;
}

std::string CUtilBridge::md5Hex(std::string text) {
    return platform::md5Hex(cutAtNul(std::move(text)));
}

StringMap CUtilBridge::toStringMap(const nlohmann::json& object) {
    if (!object.is_object())
        throw JSONConversionError("a JSON object was expected");
    StringMap map;
    for (const auto& [key, value] : object.items()) {
        if (!value.is_string())
            throw JSONConversionError("the member \"" + cutAtNul(key) + "\" is not a string");
        map[cutAtNul(key)] = cutAtNul(value.get<std::string>());
    }
    return map;
}

NestedStringMap CUtilBridge::toNestedStringMap(const nlohmann::json& object) {
    if (!object.is_object())
        throw JSONConversionError("a JSON object was expected");
    NestedStringMap map;
    for (const auto& [key, value] : object.items())
        map[cutAtNul(key)] = toStringMap(value);
    return map;
}
