#pragma once

#include "engine/DayFile.h"
#include "engine/UploadQueue.h"
#include "engine/UploadReply.h"
#include "net/CCurl.h"
#include "net/CS3.h"
#include "runtime/CTimers.h"
#include "support/CUser.h"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class IAppDelegate;

// Which sign-in a reply answers.
struct SignInTry {
    bool remembered = false; // made from the remembered sign-in
    std::uint64_t epoch = 0; // the sign-in epoch it was made in
};

// The application core: the work day's counters, sign-in, the project list,
// the work tick with idle accounting and captures, activity logs and the
// upload queue. One object lives for the whole process.
//
// Threads: the counters and the upload queue's fields change on the main
// service thread only (the start-up aside); callers elsewhere hand work over
// with post(). The three day-file counters change together under one lock, so
// a day-file write (the one at quit runs on the GUI thread) takes a set of
// one moment; each stays atomic for single reads from anywhere.
class CMXApp : public CTimers {
public:
    static constexpr int kWorkTimerId = 1;
    // Nothing arms it; its expiry is only logged.
    static constexpr int kUploadsTimerId = 305;
    static constexpr std::int64_t kIdleLimitSeconds = 600;
    static constexpr std::int64_t kIdleGraceSeconds = 300;
    static constexpr const char* kClientVersion = "2.09";
    // Worked seconds between day-file writes, so a crash loses at most this many.
    static constexpr std::int64_t kDayFileSaveSeconds = 60;
    // The dispatch lanes: the uploads, one at a time in queue order, and the
    // web API's requests (sign-in, project list), which a stalled upload must
    // not hold up.
    static constexpr int kUploadLane = 0;
    static constexpr int kRequestLane = 1;

    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using RandomSource = std::function<std::uint32_t()>;

    CMXApp();
    ~CMXApp();

    // Start-up: threads, S3 settings, folders, the first interval, the day file, the first upload.
    void start();
    static std::string version() { return kClientVersion; }

    // The day file: "sys/<day key>.conf" holding seconds:next capture:interval.
    static std::string dayKey();
    static std::string dayKeyAt(std::chrono::system_clock::time_point when);
    void loadDayFile();
    // Writes the counters under the day they were counted for; safe from any thread.
    // After a failure every tick tries again until a write succeeds; the first
    // failure of a run tells the worker once.
    bool saveDayFile();
    // The last write before the process ends: a failed one is tried once more.
    bool saveDayFileAtQuit();
    // The three counters as one consistent set.
    DayCounters counters() const;
    std::int64_t drawCaptureInterval();

    // Sign-in (GUI thread) and its reply (main service thread). A sign-in from
    // the form ends any retrying of the remembered one.
    void login(const std::string& email, const std::string& password, const std::string& remember,
               bool prehashed);
    bool autoLogin();
    // status: the transfer's final HTTP status, 0 when not known.
    void onLoginReply(const std::string& reply, int status = 0, SignInTry attempt = {});
    void presentMainView();
    void showLoginError(const std::string& message);

    // The project list.
    void requestProjects(CUser user);
    void onProjectsReply(const std::string& reply);

    // The work tick and captures. arm/disarm may be called from any thread.
    void armTimer(int id, int seconds);
    void disarmTimer(int id);
    void handleTimer(int id);
    void makeCaptureName(std::int64_t credit);
    // The capture step, posted by the tick that found the capture due, with
    // the idle count and the seconds counted as that tick saw them.
    void runCapture(std::int64_t idleAtDue, std::int64_t secondsAtDue);
    // Idle seconds past the grace: taken off a capture's credit, and the next
    // capture comes that much earlier.
    static std::int64_t idleBeyondGrace(std::int64_t idle);
    // The worker signed out (any thread; the work goes on the main service
    // thread): the seconds not yet credited are no one's.
    void signedOut();

    // Activity logs and the upload queue (main service thread).
    struct ActivityLog {
        std::string path; // in "logs"
        std::string content;
    };
    // The latest capture's activity log, not yet written.
    ActivityLog activityLog(const std::string& imageDigest);
    // Writes it into "logs" whole or not at all; a failure is logged once.
    bool writeActivityLog(const std::string& imageDigest);
    // Takes the next file from the held listing of "logs", read again when it
    // is used up or marked stale.
    void uploadNext();
    // The engine has put files into "logs": the next uploadNext reads the folder again.
    void markUploadListingStale() { uploadQueue.markStale(); }
    void startUpload(const std::string& path);
    // Runs one upload transfer of the file on the dispatch thread, its reply to
    // onUploadReply; the job fills seen in (nothing when not given).
    void runUploadJob(DispatchJob transfer, const std::string& path,
                      std::shared_ptr<UploadReply::Transfer> seen = nullptr);
    void onUploadReply(const std::string& reply);
    // The end of the wait after a failed upload; the retry timer calls it.
    void onUploadRetryTimer();
    // Puts what was set aside in "fail" back into the queue, at launch and
    // after each successful sign-in: a refusal may have passed (a clock put
    // right, a key mended). Main service thread, or start-up. Returns how many
    // went back; the caller starts the upload, which at start-up must come
    // once, after everything else of the start.
    int requeueSetAside();

    std::string captureName;
    std::atomic<std::int64_t> secondsToday{0};
    std::atomic<std::int64_t> nextCaptureAt{0};
    std::atomic<std::int64_t> captureInterval{0};
    std::int32_t pendingFiles = 0;
    std::string uploadPath;
    bool uploadBusy = false;
    CS3 s3;
    // The log uploads' client; the screenshots go through s3's own. The two
    // share their connections.
    CCurl curl;
    // The client of the web API's requests, on their own lane.
    CCurl apiCurl;

    // Which file goes next and what a failure means for it; tests shorten its waits.
    UploadQueue uploadQueue;

    // A remembered sign-in that fails for a reason that may pass is tried again
    // after this many seconds, doubled after each failure up to the most.
    static constexpr std::int64_t kSignInRetryFirstSeconds = 5;
    static constexpr std::int64_t kSignInRetryMostSeconds = 300;
    // The length of one of those seconds; tests shorten it.
    std::chrono::milliseconds signInRetryStep{1000};

    // Where the engine reads the time and draws its random numbers; tests replace them.
    Clock clock;
    RandomSource random;

private:
    void postLogin(const std::string& email, const std::string& password, const std::string& remember,
                   bool prehashed, SignInTry attempt);
    // After a remembered sign-in failed for a reason that may pass: the next try, a longer wait away.
    void scheduleSignInRetry(const std::string& why);

    struct ArmState {
        std::uint64_t epoch = 0;
        bool armed = false;
    };

    void startArmedTimer(int id, int seconds, std::uint64_t epoch);
    void onArmedExpiry(int id, std::uint64_t epoch);
    void rearmFromTick(int id);
    void stopArmedTimer(int id);
    void workTick();
    // A change of the signed-in worker (main service thread): the running
    // interval closes, so the next capture, at the moment it was due anyway,
    // credits only the seconds counted from now.
    void changeOfWorker(const std::string& why);
    std::string dayFilePath(const std::string& key) const;
    // The counters a day's file holds; none, with one log line ending in
    // `otherwise`, when it holds none that can be taken.
    std::optional<DayCounters> readDayFile(const std::string& key, const std::string& otherwise);
    // At the first tick under another UTC day key than the counters' own.
    void rollOverDay();
    // A later day (midnight): the old day is closed and the count starts again
    // at 0, keeping the distance to the next capture.
    void startNewDay(const std::string& today);
    // An earlier day (the clock set back): counting goes on from that day's
    // count, to which the seconds counted under the later keys are added.
    void returnToDay(const std::string& today);
    void setCounters(const DayCounters& counters);
    // The status line with the time of the given client's last transfer.
    void showStatusLine(const CCurl& client);
    void showStatusLine() { showStatusLine(curl); }
    // Moves the file into "fail"; one that cannot be moved is kept out of the queue.
    void setAside(const std::string& path, const std::string& why);
    void readUploadListing();
    void logDeferred(const std::string& path, const std::string& why);
    // Arms the retry timer for the wait the queue has begun.
    void waitBeforeNextUpload();

    // The user id of the worker signed in last in this run, kept across a
    // sign-out, and whether that worker is still signed in (main service
    // thread): a sign-in with another id, or any after a sign-out, is a change
    // of worker.
    std::string workerId;
    bool workerSignedIn = false;
    // The seconds of the running interval counted before the last change of
    // worker, which its capture does not credit (main service thread; a new
    // interval starts from 0).
    std::int64_t secondsOfEarlierWorker = 0;

    // Guards every change of the three counters and of countersDay together.
    mutable std::mutex countersMutex;
    // The day key the counters belong to; empty before start-up.
    std::string countersDay;
    // Orders day-file writes, so a later set of counters is never replaced by
    // an earlier one; guards the three sets of days below.
    std::mutex dayFileMutex;
    // The days this run closed at a midnight, with their last counters.
    std::map<std::string, DayCounters> closedDays;
    // Those of them whose file is not written yet (a full disk at midnight):
    // written before any later day's file.
    std::set<std::string> unwrittenDays;
    // Later days whose seconds went to an earlier day: their files are removed
    // once that day's file holds them.
    std::set<std::string> staleDays;
    std::atomic<std::int64_t> secondsSinceSave{0};
    // The last day-file write failed; the worker has been told of a failure in this run.
    std::atomic<bool> dayFileUnsaved{false}, dayFileFailureTold{false};

    // Serialises arming and stopping between the GUI thread and the tick, so
    // that a stop also voids an expiry already on its way.
    std::mutex armMutex;
    std::map<int, ArmState> armStates;

    // Both waits run on the monotonic clock, as the timers do.
    boost::asio::steady_timer uploadRetryTimer;

    // The remembered sign-in's retries (main service thread): what it sends and
    // the wait before the next try, 0 when none is due.
    boost::asio::steady_timer signInRetryTimer;
    std::string rememberedEmail, rememberedPassword, rememberedRemember;
    std::int64_t signInRetryDelay = 0;
    // Raised by every sign-in from the form: a retry of an earlier epoch is dropped.
    std::atomic<std::uint64_t> signInEpoch{0};
    // What the job in flight saw of its transfer.
    std::shared_ptr<UploadReply::Transfer> uploadSeen;
};
