#pragma once

#include "engine/UploadReply.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

// The upload queue's rules: which file of "logs" goes next, what a failed
// attempt means for it, and how long the queue waits. The engine lists the
// folder, looks at each file, sends it and moves it; this only decides.
//
// A pass is the sorted listing of "logs": capture names begin with the ids and
// the time, so the oldest go first. A file that fails kAttemptsPerFile times in
// a row waits for the next pass while the files behind it go. A pass in which
// nothing was delivered ends in a wait, and so does a failure of the service
// itself; each wait is twice the last of its service (the web API's, S3's), up
// to kMaxRetrySteps, until a file of that service is delivered. A file whose
// refusals last (UploadReply::lasting) in kRefusedPassesBeforeFail passes that
// span at least lastingRefusalSpan of wall time is set aside, and so is a file
// that can never be uploaded; one that is gone is dropped. Main service thread
// only, but markStale.
class UploadQueue {
public:
    static constexpr int kAttemptsPerFile = 3;
    static constexpr int kRefusedPassesBeforeFail = 3;
    // A step is a second, but in tests.
    static constexpr std::int64_t kMaxRetrySteps = 300;
    // A burst of refusals is not a lasting one: a clock put right, a key
    // mended, a proxy that lets go again all come within this.
    static constexpr std::chrono::hours kLastingRefusalSpan{1};
    using TimePoint = std::chrono::system_clock::time_point;

    enum class Step {
        Send,    // look at the file named and send it
        List,    // a new pass: list the folder again
        Wait,    // no file could be delivered in the pass: a wait has begun
        Nothing, // nothing waits, or a wait runs
    };
    struct Next {
        Step step = Step::Nothing;
        std::string path;
    };

    enum class AfterFailure {
        TryAgain, // it stays first in the pass
        NextPass, // it waits for the next pass
        SetAside, // it is dropped and is to be set aside
    };
    struct Failure {
        AfterFailure what = AfterFailure::TryAgain;
        int status = 0;    // SetAside: the status of the refusals
        bool wait = false; // a wait has begun
    };

    // The engine has put files into "logs": the listing is to be read again.
    void markStale() { stale = true; }
    // Stale, or used up.
    bool wantsListing() const { return stale || listing.empty(); }
    // The listing of "logs" as read: this pass takes it in sorted order, but
    // for the files left for the next pass and those kept out. The number of
    // files that wait for upload: all but those kept out.
    std::int32_t take(std::vector<std::string> files);
    // Of a listing of "logs", the number of files that wait for upload.
    std::int32_t waitingAmong(const std::vector<std::string>& files) const;
    Next next();

    // What became of the file that next() named.
    void delivered(const std::string& path);
    // now: the wall clock, against which the refusals' span is measured.
    Failure failed(const std::string& path, const UploadReply& reply, TimePoint now);
    void gone(const std::string& path);
    // It cannot be sent now; it may be later.
    void leaveForNextPass(const std::string& path);
    // Out of this pass, to be set aside.
    void drop(const std::string& path);
    // It could not be set aside: never listed again in this run.
    void keepOut(const std::string& path);

    // The wait that has begun.
    std::chrono::milliseconds waitLength() const { return retryDelay * retryStep; }
    void waitEnded() { retryPending = false; }

    // The steps of the last wait begun, 0 when neither service has one to come
    // (after a delivery of each, or before any failure).
    std::int64_t retryDelay = 0;
    // A wait runs: its end, not a reply or a capture, starts the next attempt.
    // Tests set it to hold the queue.
    bool retryPending = false;
    // The length of one step; tests shorten it.
    std::chrono::milliseconds retryStep{1000};
    // How long a file's lasting refusals must go on before it is set aside.
    std::chrono::seconds lastingRefusalSpan = kLastingRefusalSpan;

private:
    // The two services a file goes to, each with its own waits.
    enum Service { WebApi, S3, kServices };
    static Service serviceOf(const std::string& path);
    // Doubles the wait of each service named; the wait begun is the longest.
    void beginWait(std::initializer_list<Service> services);
    void forget(const std::string& path);

    // The sorted listing of "logs" still to take in this pass, the file in flight first.
    std::deque<std::string> listing;
    std::atomic<bool> stale{true};
    // Failed attempts in a row of each file.
    std::map<std::string, int> failures;
    // A lasting refusal of the file in its current pass (its status), and the
    // passes that ended with one.
    std::map<std::string, int> lastingRefusal, refusedPasses;
    // When the file's first lasting refusal came.
    std::map<std::string, TimePoint> firstRefusal;
    // Each service's steps for its next wait's doubling; 0 after a delivery.
    std::int64_t serviceDelay[kServices] = {0, 0};
    // The services of the files that failed in this pass.
    bool failedInPass[kServices] = {false, false};
    // Files left for the next pass, and those that could not be set aside.
    std::set<std::string> deferred, keptOut;
    bool passDelivered = false;
};
