#pragma once

#include "tools/devserver/DevServerConfig.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The folder where the service keeps what it received: uploads/ for the
// multipart uploads, s3/ for the bucket's objects. Nothing is written outside it.
class DevStorage {
public:
    explicit DevStorage(std::string root);

    // Creates the folders; false, with the reason, when that fails.
    bool prepare(std::string& error);

    // Stored under uploads/ by a name made safe; nothing when it cannot be written.
    std::optional<DevStoredFile> storeUpload(const std::string& clientName, const std::string& formFilename,
                                             const std::string& bytes);
    // The key as sent ("/12/34/x%20y.jpg"), kept under its decoded name; nothing
    // for a key that objectPath refuses or a file that cannot be written.
    std::optional<DevStoredFile> storeObject(const std::string& key, const std::string& contentType,
                                             const std::string& bytes);

    std::vector<DevStoredFile> uploads() const;
    std::vector<DevStoredFile> objects() const;
    const std::string& root() const { return folder; }

    // Letters, digits, ".", "-" and "_" of the last path component; other bytes become "_".
    static std::string safeFileName(const std::string& clientName);
    // The relative path under s3/ for a key as sent (percent-decoded as S3 does,
    // "+" a plus), or nothing when it would leave it.
    static std::optional<std::string> objectPath(const std::string& key);

private:
    // Writes the file and adds it to the list; nothing when it cannot be written.
    std::optional<DevStoredFile> keep(DevStoredFile stored, const std::string& bytes,
                                      std::vector<DevStoredFile>& list);

    std::string folder;
    mutable std::mutex mutex;
    std::vector<DevStoredFile> storedUploads;
    std::vector<DevStoredFile> storedObjects;
};
