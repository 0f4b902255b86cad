#include "engine/CMXApp.h"

#include "engine/EngineAccess.h"
#include "platform/Folders.h"
#include "platform/Md5.h"
#include "platform/RunningApplications.h"
#include "platform/TextFile.h"
#include "support/CSettings.h"
#include "support/CUtilBridge.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using engine::desktop;

namespace {

// Activity logs go to the web API, everything else to S3: ".txt" anywhere in the path.
bool isActivityLog(const std::string& path) {
    return path.find(".txt") != std::string::npos;
}

} // namespace

// ---- activity logs and the upload queue ----

void CMXApp::writeActivityLog(const std::string& imageDigest) {
    std::string memo;
    if (IAppDelegate* d = desktop())
        if (ITextField* field = d->memoText())
            memo = field->stringValue();
    std::string content = "status: " + memo + "\n";
    for (const std::string& name : platform::runningApplicationNames())
        content += name + "\n";
    const std::string contentDigest = platform::md5Hex(content + g_signSalt);
    const std::string path = CUtilBridge::appSupportPath("logs") + "/" + captureName + "_" + contentDigest +
                             "_" + imageDigest + "_" + kClientVersion + ".txt";
    log("Creating logs file : ------- " + path);
    // Staged in "raw" and renamed in whole: the queue never sees a partial log.
    const std::string staging = CUtilBridge::appSupportPath("raw");
    std::string error;
    if (!platform::writeFileAtomically(path, content, 0666, staging, &error)) {
        log("Fail: " + error);
        const bool ascii = std::all_of(content.begin(), content.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii)
            platform::writeFileAtomically(path, content, 0666, staging);
    }
}

void CMXApp::uploadNext() {
    const std::vector<std::string> files = CUtilBridge::listDirectory("logs");
    pendingFiles = static_cast<std::int32_t>(files.size());
    // While a retry waits, its timer starts the next attempt.
    if (uploadBusy || uploadRetryPending)
        return;
    for (const std::string& path : files) {
        if (const std::string why = whyNotUploadable(path); !why.empty()) {
            // Never uploadable: set aside so the files behind it go on.
            if (why != "gone" && setAside(path, why))
                --pendingFiles;
            continue;
        }
        startUpload(path);
        return;
    }
}

std::string CMXApp::whyNotUploadable(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? "gone" : std::string("it cannot be examined: ") + std::strerror(errno);
    if (!S_ISREG(info.st_mode) || access(path.c_str(), R_OK) != 0)
        return "it is not a readable file";
    if (!isActivityLog(path) && !CS3::canFormKey(path))
        return "its name cannot form an S3 object key";
    return {};
}

void CMXApp::startUpload(const std::string& path) {
    if (uploadBusy)
        return;
    DispatchJob transfer;
    if (isActivityLog(path)) {
        const std::string url = CSettings::current().webBaseUrl + "api2/upload_file/";
        transfer = [this, url, path] {
            return curl.uploadFile(url, path);
        };
    } else {
        transfer = [this, path] {
            return s3.upload(path);
        };
    }
    runUploadJob(std::move(transfer), path);
}

void CMXApp::runUploadJob(DispatchJob transfer, const std::string& path) {
    uploadBusy = true;
    uploadPath = path;
    runJob(
        [this, transfer = std::move(transfer), path]() -> std::string {
            try {
                return transfer();
            } catch (...) {
                // No reply will come: free the queue from the main service thread.
                post([this, path] { onUploadJobFailed(path); });
                throw;
            }
        },
        [this](const std::string& reply) { onUploadReply(reply); });
}

void CMXApp::onUploadReply(const std::string& reply) {
    log(reply);
    const bool delivered = reply.find("successfully uploaded to") != std::string::npos ||
                           reply.find("HTTP/1.1 200 OK") != std::string::npos;
    if (delivered) {
        log("Deleting -------- " + uploadPath);
        CUtilBridge::removeFile(uploadPath);
        uploadRetryDelay = 0;
    } else {
        uploadRetryDelay = uploadRetryDelay == 0 ? 1 : std::min(uploadRetryDelay * 2, kMaxUploadRetrySeconds);
        uploadRetryPending = true;
        uploadRetryTimer.expires_from_now(boost::posix_time::seconds(uploadRetryDelay));
        uploadRetryTimer.async_wait([this](const boost::system::error_code& error) {
            if (!error)
                onUploadRetryTimer();
        });
    }
    uploadBusy = false;
    uploadNext();
    showStatusLine();
}

void CMXApp::onUploadRetryTimer() {
    uploadRetryPending = false;
    uploadNext();
}

void CMXApp::onUploadJobFailed(const std::string& path) {
    log("Upload of " + path + " ended without a reply");
    setAside(path, "its upload ended by an exception");
    uploadBusy = false;
    uploadNext();
}

bool CMXApp::setAside(const std::string& path, const std::string& why) {
    const std::string name = platform::fileNameOf(path);
    const std::string fail = CUtilBridge::appSupportPath("fail");
    for (int n = 0; n < 100; ++n) {
        const std::string suffix = n == 0 ? std::string() : "." + std::to_string(n);
        if (CUtilBridge::fileExists("fail/" + name + suffix))
            continue;
        if (!CUtilBridge::moveFile(path, fail + "/" + name + suffix))
            break;
        log("Set " + path + " aside in " + fail + "/" + name + suffix + ": " + why);
        return true;
    }
    log("Could not set " + path + " aside (" + why + "); it stays in the queue");
    return false;
}
