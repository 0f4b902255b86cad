#include "engine/CMXApp.h"

#include "engine/CaptureFileName.h"
#include "engine/EngineAccess.h"
#include "platform/Folders.h"
#include "platform/Md5.h"
#include "platform/RunningApplications.h"
#include "platform/TextFile.h"
#include "support/CSettings.h"
#include "support/CUtilBridge.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using engine::desktop;

namespace {

enum class Fitness { Ready, Gone, NotNow, Never };

struct Examination {
    Fitness fitness;
    std::string why;
};

// Only what can never change sets a file aside; anything that may pass
// (EIO, EACCES, ENOMEM, ...) leaves it for a later attempt.
Examination examineOpened(const std::string& path, const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        return {Fitness::Never, "it is not a regular file"};
    if (!CaptureFileName::isActivityLog(path) && !CS3::canFormKey(path))
        return {Fitness::Never, "its name cannot form an S3 object key"};
    return {Fitness::Ready, {}};
}

Examination examine(const std::string& path) {
    // Opened first, so the path is looked up once for every file that is fine;
    // never blocking (a FIFO) and never taking a terminal.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (fd >= 0) {
        const bool known = fstat(fd, &info) == 0;
        const int error = errno;
        close(fd);
        if (known)
            return examineOpened(path, info);
        return {Fitness::NotNow, std::string("it cannot be examined now: ") + std::strerror(error)};
    }
    const int openError = errno;
    if (openError == ENOENT || openError == ENOTDIR)
        return {Fitness::Gone, {}};
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {Fitness::Gone, {}};
        return {Fitness::NotNow, std::string("it cannot be examined now: ") + std::strerror(errno)};
    }
    if (const Examination found = examineOpened(path, info); found.fitness != Fitness::Ready)
        return found;
    return {Fitness::NotNow, std::string("it cannot be read now: ") + std::strerror(openError)};
}

// The MD5 of what an S3 upload of the file sends, where its name carries it (a
// full image); empty for the reductions, which carry the full image's: the
// upload then takes it from the bytes it reads.
std::string md5InNameOf(const std::string& path) {
    const auto name = CaptureFileName::parse(platform::fileNameOf(path));
    return name && name->kind == CaptureFileName::Kind::Full ? name->digest : std::string();
}

} // namespace

// ---- activity logs and the upload queue ----

CMXApp::ActivityLog CMXApp::activityLog(const std::string& imageDigest) {
    std::string memo;
    if (IAppDelegate* d = desktop())
        if (ITextField* field = d->memoText())
            memo = field->stringValue();
    std::string content = "status: " + memo + "\n";
    for (const std::string& name : platform::runningApplicationNames())
        content += name + "\n";
    const std::string contentDigest = platform::md5Hex(content + g_signSalt);
    const CaptureFileName name{CaptureFileName::Kind::ActivityLog, captureName, imageDigest, contentDigest,
                               kClientVersion};
    const std::string path = CUtilBridge::appSupportPath("logs") + "/" + name.name();
    log("Creating logs file : ------- " + path);
    return {path, std::move(content)};
}

bool CMXApp::writeActivityLog(const std::string& imageDigest) {
    const ActivityLog activity = activityLog(imageDigest);
    // Staged in "raw" and renamed in whole: the queue never sees a partial log.
    std::string error;
    const bool written = platform::writeFileAtomically(activity.path, activity.content, 0600,
                                                       CUtilBridge::appSupportPath("raw"), &error);
    if (!written)
        log("Fail: " + error);
    markUploadListingStale();
    return written;
}

void CMXApp::readUploadListing() {
    pendingFiles = uploadQueue.take(CUtilBridge::listDirectory("logs"));
}

void CMXApp::uploadNext() {
    if (uploadQueue.wantsListing())
        readUploadListing();
    if (uploadBusy)
        return;
    for (;;) {
        const UploadQueue::Next next = uploadQueue.next();
        switch (next.step) {
        case UploadQueue::Step::Nothing:
            return;
        case UploadQueue::Step::Wait:
            log("No waiting file could be uploaded; the queue waits before it tries again");
            waitBeforeNextUpload();
            return;
        case UploadQueue::Step::List:
            readUploadListing();
            continue;
        case UploadQueue::Step::Send:
            break;
        }
        const Examination found = examine(next.path);
        switch (found.fitness) {
        case Fitness::Ready:
            startUpload(next.path);
            return;
        case Fitness::Gone:
            uploadQueue.gone(next.path);
            pendingFiles = std::max(pendingFiles - 1, 0);
            break;
        case Fitness::NotNow:
            uploadQueue.leaveForNextPass(next.path);
            logDeferred(next.path, found.why);
            break;
        case Fitness::Never:
            // Never uploadable: set aside so the files behind it go on.
            uploadQueue.drop(next.path);
            setAside(next.path, found.why);
            break;
        }
    }
}

void CMXApp::startUpload(const std::string& path) {
    if (uploadBusy)
        return;
    auto seen = std::make_shared<UploadReply::Transfer>();
    DispatchJob transfer;
    if (CaptureFileName::isActivityLog(path)) {
        const std::string url = CSettings::current().webBaseUrl + "api2/upload_file/";
        seen->bodyOnly = true;
        transfer = [this, url, path, seen] {
            std::string reply = curl.uploadFile(url, path);
            // Read here, on the dispatch thread: the next transfer replaces it.
            seen->status = std::atoi(curl.getInfo("ResponseCode").c_str());
            return reply;
        };
    } else {
        seen->contentMd5Sent = true;
        transfer = [this, path, seen] {
            // Each file is read once: the upload fills in the MD5 the name does not
            // carry, and sends nothing when the bytes do not give the one it does.
            seen->sentMd5 = md5InNameOf(path);
            return s3.upload(path, &seen->sentMd5);
        };
    }
    runUploadJob(std::move(transfer), path, std::move(seen));
}

void CMXApp::runUploadJob(DispatchJob transfer, const std::string& path,
                          std::shared_ptr<UploadReply::Transfer> seen) {
    uploadBusy = true;
    uploadPath = path;
    uploadSeen = std::move(seen);
    // A transfer that throws reaches onUploadReply as a failed one. Log uploads
    // and S3 PUTs go on the one upload lane: the connection cache their two
    // clients share serves transfers one after another, never two at once.
    runJob(
        std::move(transfer), [this](const std::string& reply) { onUploadReply(reply); },
        CCurl::kTransferFailed, kUploadLane);
}

void CMXApp::onUploadReply(const std::string& reply) {
    log(reply);
    const std::shared_ptr<UploadReply::Transfer> seen = std::exchange(uploadSeen, nullptr);
    const UploadReply read = seen ? UploadReply::read(reply, *seen) : UploadReply::read(reply);
    const std::string path = uploadPath;
    if (read.delivered()) {
        log("Deleting -------- " + path);
        // A file whose removal fails is found again at the next listing and sent again.
        if (CUtilBridge::removeFile(path))
            pendingFiles = std::max(pendingFiles - 1, 0);
        uploadQueue.delivered(path);
    } else if (read.verdict == UploadReply::Verdict::Unsendable) {
        // No attempt can ever succeed: aside at once, so the files behind it go.
        uploadQueue.drop(path);
        setAside(path, read.reason);
    } else {
        log("Upload of " + path + " failed: " + read.reason);
        const UploadQueue::Failure failure = uploadQueue.failed(path, read, clock());
        if (failure.what == UploadQueue::AfterFailure::SetAside)
            // Kept, not deleted: set aside where the queue no longer sends it.
            setAside(path, "the service refused it with status " + std::to_string(failure.status) + " in " +
                               std::to_string(UploadQueue::kRefusedPassesBeforeFail) + " passes over " +
                               std::to_string(std::chrono::duration_cast<std::chrono::minutes>(
                                                  uploadQueue.lastingRefusalSpan)
                                                  .count()) +
                               " minutes or more");
        else if (failure.what == UploadQueue::AfterFailure::NextPass)
            logDeferred(path,
                        "it failed " + std::to_string(UploadQueue::kAttemptsPerFile) + " times in a row");
        if (failure.wait)
            waitBeforeNextUpload();
    }
    uploadBusy = false;
    uploadNext();
    showStatusLine();
}

void CMXApp::logDeferred(const std::string& path, const std::string& why) {
    log("Upload of " + path + " waits for the next pass (" + why + "); the files behind it go first");
}

void CMXApp::waitBeforeNextUpload() {
    uploadRetryTimer.expires_after(uploadQueue.waitLength());
    uploadRetryTimer.async_wait([this](const boost::system::error_code& error) {
        if (!error)
            onUploadRetryTimer();
    });
}

void CMXApp::onUploadRetryTimer() {
    uploadQueue.waitEnded();
    uploadNext();
}

int CMXApp::requeueSetAside() {
    const std::string logs = CUtilBridge::appSupportPath("logs");
    int back = 0;
    for (const std::string& path : CUtilBridge::listDirectory("fail")) {
        std::string name = platform::fileNameOf(path);
        // setAside told files of one name apart by ".1", ".2", ...: in the queue they have the name before.
        if (const auto dot = name.rfind('.');
            dot != std::string::npos && dot + 1 < name.size() &&
            name.find_first_not_of("0123456789", dot + 1) == std::string::npos)
            name.erase(dot);
        // One of that name waits already; this one stays aside until it has gone.
        if (CUtilBridge::fileExists("logs/" + name))
            continue;
        if (CUtilBridge::moveFile(path, logs + "/" + name))
            ++back;
        else
            log("Could not put " + path + " back into the queue");
    }
    if (back == 0)
        return 0;
    log(std::to_string(back) + (back == 1 ? " file" : " files") +
        " set aside in fail go back into the queue");
    markUploadListingStale();
    return back;
}

void CMXApp::setAside(const std::string& path, const std::string& why) {
    const std::string name = platform::fileNameOf(path);
    const std::string fail = CUtilBridge::appSupportPath("fail");
    for (int n = 0; n < 100; ++n) {
        const std::string suffix = n == 0 ? std::string() : "." + std::to_string(n);
        if (CUtilBridge::fileExists("fail/" + name + suffix))
            continue;
        if (!CUtilBridge::moveFile(path, fail + "/" + name + suffix))
            break;
        log("Set " + path + " aside in " + fail + "/" + name + suffix + ": " + why);
        pendingFiles = std::max(pendingFiles - 1, 0);
        return;
    }
    log("Could not set " + path + " aside (" + why + "); it stays in the queue");
    uploadQueue.keepOut(path);
}
