/*
 * Keeps received files under one root folder. prepare makes the uploads and s3 subfolders;
 * storeUpload and storeObject turn a client's name or key into a path inside them and pass it to
 * keep, which writes the file and lists it. One mutex guards both lists, so connection threads can
 * store files while another thread reads copies of the lists.
 */
#include "tools/devserver/DevStorage.h"

#include "platform/TextFile.h"
#include "tools/devserver/FormCodec.h"

#include <filesystem>

namespace fs = std::filesystem;

DevStorage::DevStorage(std::string root) : folder(std::move(root)) {}

bool DevStorage::prepare(std::string& error) {
    std::error_code code;
    // Stops at the first folder that cannot be made; a folder that already exists is not an error.
    for (const char* sub : {"uploads", "s3"}) {
        fs::create_directories(fs::path(folder) / sub, code);
        if (code) {
            error = "cannot create " + (fs::path(folder) / sub).string() + ": " + code.message();
            return false;
        }
    }
    return true;
}

std::string DevStorage::safeFileName(const std::string& clientName) {
    const auto cut = clientName.find_last_of("/\\");
    std::string name = cut == std::string::npos ? clientName : clientName.substr(cut + 1);
    // "C:\shots\my shot?.png" becomes "my shot?.png" after the cut and "my_shot_.png" after this
    // loop.
    for (char& c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_'))
            c = '_';
    if (name.size() > 200)
        name.resize(200);
    // An empty name, or one made only of dots such as "..", would name the folder itself or its
    // parent, so a fixed name replaces it.
    if (name.find_first_not_of('.') == std::string::npos)
        name = "upload.bin";
    return name;
}

std::optional<std::string> DevStorage::objectPath(const std::string& key) {
    const auto decoded = FormCodec::percentDecode(key);
    if (!decoded)
        return std::nullopt;
    std::string path;
    // Empty segments are dropped, so "/12//34/" becomes "12/34". Because the key is decoded first,
    // "%2E%2E" is refused as ".." too.
    for (const std::string_view segment : FormCodec::split(*decoded, "/")) {
        if (segment.empty())
            continue;
        if (segment == "." || segment == ".." || segment.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (!path.empty())
            path += '/';
        path += segment;
    }
    // A key such as "/" with no segment left gives nothing.
    if (path.empty())
        return std::nullopt;
    return path;
}

std::optional<DevStoredFile> DevStorage::keep(DevStoredFile stored, const std::string& bytes,
                                              std::vector<DevStoredFile>& list) {
    std::error_code code;
    fs::create_directories(fs::path(stored.path).parent_path(), code);
    // The file is written outside the lock and listed only after the write succeeded. A name
    // stored twice overwrites the file but is listed twice.
    if (code || !platform::writeFileAtomically(stored.path, bytes, 0644))
        return std::nullopt;
    std::lock_guard lock(mutex);
    list.push_back(stored);
    return stored;
}

std::optional<DevStoredFile> DevStorage::storeUpload(const std::string& clientName,
                                                     const std::string& formFilename,
                                                     const std::string& bytes) {
    DevStoredFile stored;
    stored.key = safeFileName(clientName);
    stored.path = (fs::path(folder) / "uploads" / stored.key).string();
    stored.size = bytes.size();
    stored.formFilename = formFilename;
    return keep(std::move(stored), bytes, storedUploads);
}

std::optional<DevStoredFile> DevStorage::storeObject(const std::string& key, const std::string& contentType,
                                                     const std::string& bytes) {
    const auto relative = objectPath(key);
    if (!relative)
        return std::nullopt;
    DevStoredFile stored;
    stored.key = *FormCodec::percentDecode(key); // objectPath has decoded it once already
    stored.path = (fs::path(folder) / "s3" / *relative).string();
    stored.size = bytes.size();
    stored.contentType = contentType;
    return keep(std::move(stored), bytes, storedObjects);
}

std::vector<DevStoredFile> DevStorage::uploads() const {
    std::lock_guard lock(mutex);
    return storedUploads;
}

std::vector<DevStoredFile> DevStorage::objects() const {
    std::lock_guard lock(mutex);
    return storedObjects;
}
