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
// itself; each wait is twice the last, up to kMaxRetrySteps, until a file is
// delivered. A file refused with a 4xx that will not change (not 408 or 429) in
// kRefusedPassesBeforeFail passes is set aside, and so is a file that can never
// be uploaded; one that is gone is dropped. Main service thread only, but
// markStale.
class UploadQueue {
public:
    static constexpr int kAttemptsPerFile = 3;
    static constexpr int kRefusedPassesBeforeFail = 3;
    // A step is a second, but in tests.
    static constexpr std::int64_t kMaxRetrySteps = 300;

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
    // for the files left for the next pass and those kept out.
    void take(std::vector<std::string> files);
    Next next();

    // What became of the file that next() named.
    void delivered(const std::string& path);
    Failure failed(const std::string& path, const UploadReply& reply);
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

    // Steps to wait before the next attempt; 0 after a success.
    std::int64_t retryDelay = 0;
    // A wait runs: its end, not a reply or a capture, starts the next attempt.
    // Tests set it to hold the queue.
    bool retryPending = false;
    // The length of one step; tests shorten it.
    std::chrono::milliseconds retryStep{1000};

private:
    void beginWait();
    void forget(const std::string& path);

    // The sorted listing of "logs" still to take in this pass, the file in flight first.
    std::deque<std::string> listing;
    std::atomic<bool> stale{true};
    // Failed attempts in a row of each file.
    std::map<std::string, int> failures;
    // A lasting refusal of the file in its current pass (its status), and the
    // passes that ended with one.
    std::map<std::string, int> lastingRefusal, refusedPasses;
    // Files left for the next pass, and those that could not be set aside.
    std::set<std::string> deferred, keptOut;
    bool passDelivered = false;
};
