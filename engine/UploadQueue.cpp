/*
 * Decides the upload order and retries. take() loads a sorted pass, next() hands out its front
 * file, and delivered(), failed() or gone() report each attempt, changing per-file counts and
 * per-service waits. When the listing runs dry with files deferred, next() ends the pass and
 * either starts a wait or asks for a fresh listing; waitEnded() lifts a wait.
 */
#include "engine/UploadQueue.h"

#include "engine/CaptureFileName.h"

#include <algorithm>

std::int32_t UploadQueue::take(std::vector<std::string> files) {
    stale = false;
    std::sort(files.begin(), files.end());
    // Counted before filtering, so deferred files still count as waiting; only kept-out ones do
    // not.
    const std::int32_t waiting = waitingAmong(files);
    listing.clear();
    for (std::string& path : files)
        if (!deferred.contains(path) && !keptOut.contains(path))
            listing.push_back(std::move(path));
    return waiting;
}

std::int32_t UploadQueue::waitingAmong(const std::vector<std::string>& files) const {
    return static_cast<std::int32_t>(std::count_if(
        files.begin(), files.end(), [&](const std::string& path) { return !keptOut.contains(path); }));
}

UploadQueue::Service UploadQueue::serviceOf(const std::string& path) {
    return CaptureFileName::isActivityLog(path) ? WebApi : S3;
}

UploadQueue::Next UploadQueue::next() {
    if (retryPending)
        return {};
    if (!listing.empty())
        return {Step::Send, listing.front()};
    // Nothing deferred and nothing listed: there is no pass to end.
    if (deferred.empty())
        return {};
    // The pass is over: the files left for later come back in the next one.
    const bool nothingDelivered = !passDelivered;
    const bool webApiFailed = failedInPass[WebApi], s3Failed = failedInPass[S3];
    deferred.clear();
    passDelivered = false;
    failedInPass[WebApi] = failedInPass[S3] = false;
    // If only one service failed, only its wait doubles; if both or neither failed, both double.
    if (nothingDelivered) {
        if (webApiFailed && !s3Failed)
            beginWait({WebApi});
        else if (s3Failed && !webApiFailed)
            beginWait({S3});
        else
            beginWait({WebApi, S3});
        return {Step::Wait, {}};
    }
    return {Step::List, {}};
}

void UploadQueue::delivered(const std::string& path) {
    drop(path);
    forget(path);
    passDelivered = true;
    // Only this service's waits start again from the shortest.
    serviceDelay[serviceOf(path)] = 0;
    // The other service's wait still counts: with the web API at 4 steps and S3 at 2, an S3
    // delivery leaves retryDelay at 4.
    retryDelay = std::max(serviceDelay[WebApi], serviceDelay[S3]);
}

UploadQueue::Failure UploadQueue::failed(const std::string& path, const UploadReply& reply, TimePoint now) {
    if (reply.verdict == UploadReply::Verdict::Refused && reply.lasting) {
        lastingRefusal[path] = reply.status;
        // try_emplace keeps the earliest time, so the span is measured from the first lasting
        // refusal.
        firstRefusal.try_emplace(path, now);
    }
    failedInPass[serviceOf(path)] = true;
    Failure out;
    // The third failure in a row ends the file's part in this pass; a lasting refusal seen in it
    // counts as one refused pass.
    if (++failures[path] >= kAttemptsPerFile) {
        if (const auto refused = lastingRefusal.find(path); refused != lastingRefusal.end()) {
            const int status = refused->second;
            lastingRefusal.erase(refused);
            // Passes in a burst of seconds do not make a refusal lasting; a clock set back never does.
            const bool spanned = now - firstRefusal.at(path) >= lastingRefusalSpan;
            if (++refusedPasses[path] >= kRefusedPassesBeforeFail && spanned) {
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
        // Even a TryAgain file gets a wait here, and next() returns Nothing until waitEnded().
        beginWait({serviceOf(path)});
        out.wait = true;
    }
    return out;
}

void UploadQueue::gone(const std::string& path) {
    drop(path);
    forget(path);
}

void UploadQueue::leaveForNextPass(const std::string& path) {
    // Clearing the count gives the file its full attempts again in the next pass.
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

void UploadQueue::beginWait(std::initializer_list<Service> services) {
    std::int64_t longest = 0;
    for (const Service service : services) {
        std::int64_t& delay = serviceDelay[service];
        // Steps run 1, 2, 4 and so on to 256, then stay at 300.
        delay = delay == 0 ? 1 : std::min(delay * 2, kMaxRetrySteps);
        longest = std::max(longest, delay);
    }
    retryDelay = longest;
    retryPending = true;
}

void UploadQueue::forget(const std::string& path) {
    failures.erase(path);
    lastingRefusal.erase(path);
    refusedPasses.erase(path);
    firstRefusal.erase(path);
}
