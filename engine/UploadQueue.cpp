#include "engine/UploadQueue.h"

#include <algorithm>

void UploadQueue::take(std::vector<std::string> files) {
    stale = false;
    std::sort(files.begin(), files.end());
    listing.clear();
    for (std::string& path : files)
        if (!deferred.contains(path) && !keptOut.contains(path))
            listing.push_back(std::move(path));
}

UploadQueue::Next UploadQueue::next() {
    if (retryPending)
        return {};
    if (!listing.empty())
        return {Step::Send, listing.front()};
    if (deferred.empty())
        return {};
    // The pass is over: the files left for later come back in the next one.
    const bool nothingDelivered = !passDelivered;
    deferred.clear();
    passDelivered = false;
    if (nothingDelivered) {
        beginWait();
        return {Step::Wait, {}};
    }
    return {Step::List, {}};
}

void UploadQueue::delivered(const std::string& path) {
    drop(path);
    forget(path);
    passDelivered = true;
    retryDelay = 0;
}

UploadQueue::Failure UploadQueue::failed(const std::string& path, const UploadReply& reply) {
    // A 4xx other than a timeout or a rate limit will not change however often it is asked.
    if (reply.verdict == UploadReply::Verdict::Refused && reply.status >= 400 && reply.status < 500 &&
        reply.status != 408 && reply.status != 429)
        lastingRefusal[path] = reply.status;
    Failure out;
    if (++failures[path] >= kAttemptsPerFile) {
        if (const auto refused = lastingRefusal.find(path); refused != lastingRefusal.end()) {
            const int status = refused->second;
            lastingRefusal.erase(refused);
            if (++refusedPasses[path] >= kRefusedPassesBeforeFail) {
                drop(path);
                forget(path);
                return {AfterFailure::SetAside, status, false};
            }
        }
        leaveForNextPass(path);
        out.what = AfterFailure::NextPass;
    }
    // A file the service refuses is tried again at once; a failing service is given time.
    if (reply.verdict == UploadReply::Verdict::ServiceFailing) {
        beginWait();
        out.wait = true;
    }
    return out;
}

void UploadQueue::gone(const std::string& path) {
    drop(path);
    forget(path);
}

void UploadQueue::leaveForNextPass(const std::string& path) {
    failures.erase(path);
    deferred.insert(path);
    drop(path);
}

void UploadQueue::drop(const std::string& path) {
    if (!listing.empty() && listing.front() == path)
        listing.pop_front();
    else if (const auto found = std::find(listing.begin(), listing.end(), path); found != listing.end())
        listing.erase(found);
}

void UploadQueue::keepOut(const std::string& path) {
    keptOut.insert(path);
}

void UploadQueue::beginWait() {
    retryDelay = retryDelay == 0 ? 1 : std::min(retryDelay * 2, kMaxRetrySteps);
    retryPending = true;
}

void UploadQueue::forget(const std::string& path) {
    failures.erase(path);
    lastingRefusal.erase(path);
    refusedPasses.erase(path);
}
