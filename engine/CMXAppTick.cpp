#include "engine/CMXApp.h"

#include "bridge/CAppBridge.h"
#include "engine/CProjects.h"
#include "engine/EngineAccess.h"
#include "engine/UsableId.h"

#include <algorithm>

using engine::desktop;
using engine::whyUnusableId;

// ---- the work tick ----

void CMXApp::armTimer(int id, int seconds) {
    std::lock_guard lock(armMutex);
    ArmState& state = armStates[id];
    ++state.epoch;
    state.armed = true;
    startArmedTimer(id, seconds, state.epoch);
}

void CMXApp::startArmedTimer(int id, int seconds, std::uint64_t epoch) {
    startTimer(
        id, seconds, [this, id, epoch] { onArmedExpiry(id, epoch); }, false);
}

void CMXApp::onArmedExpiry(int id, std::uint64_t epoch) {
    {
        // An expiry delivered before a stop or a new arm belongs to no live arming.
        std::lock_guard lock(armMutex);
        const ArmState& state = armStates[id];
        if (!state.armed || state.epoch != epoch)
            return;
    }
    handleTimer(id);
}

void CMXApp::rearmFromTick(int id) {
    std::lock_guard lock(armMutex);
    const ArmState& state = armStates[id];
    if (state.armed)
        startArmedTimer(id, 1, state.epoch);
}

void CMXApp::stopArmedTimer(int id) {
    std::lock_guard lock(armMutex);
    ArmState& state = armStates[id];
    ++state.epoch;
    state.armed = false;
    stopTimer(id);
}

void CMXApp::disarmTimer(int id) {
    stopArmedTimer(id);
    // A stopped session must not lose its seconds if the process dies later;
    // the write (with its fsync) runs on the main service thread, not the caller's.
    if (id == kWorkTimerId)
        post([this] { saveDayFile(); });
}

void CMXApp::handleTimer(int id) {
    // Timer 1 is the only one the engine arms; any other id but 305's line is no work of its own.
    if (id == kWorkTimerId)
        workTick();
    else if (id == kUploadsTimerId)
        log("Uploads Timer expired");
}

void CMXApp::workTick() {
    rearmFromTick(kWorkTimerId);
    rollOverDay();
    std::int64_t seconds;
    {
        // A day holds at most kSecondsPerDay, as the day file's reader takes it
        // (only a clock set back gets there); at the top the next capture comes
        // one second nearer instead, so the captures keep their pace.
        std::lock_guard lock(countersMutex);
        if (secondsToday < DayFile::kSecondsPerDay)
            ++secondsToday;
        else
            --nextCaptureAt;
        seconds = secondsToday;
    }
    IAppDelegate* d = desktop();
    // The idle count is read once, by its raise: the credit, the next capture
    // moment and the idle limit all follow from that one value, so an activity
    // during the tick cannot credit idle seconds twice or lose worked ones.
    const std::int64_t raised = d ? d->raiseIdleDuration() : 0;
    const std::int64_t idle = d ? raised - 1 : 0;

    if (seconds >= nextCaptureAt) {
        log("Ready for Capture");
        // Before this tick may suspend the session: the capture belongs to the work going on now.
        if (ICaptureController* capture = d ? d->screenGrab() : nullptr)
            capture->captureDue();
        makeCaptureName(captureInterval - secondsOfEarlierWorker - idleBeyondGrace(idle));
        post([this, idle, seconds] { runCapture(idle, seconds); });
    }

    if (raised == kIdleLimitSeconds) {
        log("Idle detected");
        d->setIdle();
        stopArmedTimer(kWorkTimerId);
        {
            // Seconds worked before 00:00 UTC belong to the day before: the
            // count never goes below 0, the least the day file's reader takes.
            std::lock_guard lock(countersMutex);
            secondsToday = std::max<std::int64_t>(secondsToday - kIdleGraceSeconds, 0);
        }
        saveDayFile();
    } else if (++secondsSinceSave >= kDayFileSaveSeconds || dayFileUnsaved) {
        // A crash then loses at most this many worked seconds; a failed write
        // (a full disk) is tried again at every tick until one succeeds.
        saveDayFile();
    }

    if (CAppBridge* bridge = g_appBridge.load())
        bridge->updateWorkedToday(secondsToday);
}

void CMXApp::makeCaptureName(std::int64_t credit) {
    std::string userId, jobId;
    {
        std::lock_guard lock(g_recordsMutex);
        if (CUser* user = g_user.load())
            userId = user->userId();
        if (g_activeProject)
            jobId = g_activeProject->jobId();
    }
    const std::string userWhy = whyUnusableId(userId), jobWhy = whyUnusableId(jobId);
    if (!userWhy.empty() || !jobWhy.empty()) {
        // An empty name stores nothing, so no file can be made from these ids.
        captureName.clear();
        log("Capture skipped: " + (userWhy.empty() ? "the job id " + jobWhy : "the user id " + userWhy) +
            ", so it cannot name a capture");
        return;
    }
    const auto unixTime =
        std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count();
    captureName = userId + "_" + jobId + "_" + std::to_string(unixTime) + "_" + std::to_string(credit);
    log(captureName);
}

std::int64_t CMXApp::idleBeyondGrace(std::int64_t idle) {
    return idle > kIdleGraceSeconds ? idle - kIdleGraceSeconds : 0;
}

void CMXApp::runCapture(std::int64_t idleAtDue, std::int64_t secondsAtDue) {
    const std::int64_t interval = drawCaptureInterval();
    {
        // From the count at the due moment: an idle limit reached in the same
        // tick has already taken its 300 seconds off the count, and they are
        // not taken a second time from the next interval.
        std::lock_guard lock(countersMutex);
        captureInterval = interval;
        nextCaptureAt = secondsAtDue - idleBeyondGrace(idleAtDue) + interval;
    }
    secondsOfEarlierWorker = 0;
    saveDayFile();
    if (captureName.empty())
        return;
    IAppDelegate* d = desktop();
    if (ICaptureController* capture = d ? d->screenGrab() : nullptr)
        capture->grabScreenShot();
}

void CMXApp::changeOfWorker(const std::string& why) {
    {
        // The interval itself stays as the day file keeps it (600 to 659 seconds).
        std::lock_guard lock(countersMutex);
        secondsOfEarlierWorker = captureInterval - std::max<std::int64_t>(nextCaptureAt - secondsToday, 0);
    }
    log("A change of worker (" + why + "): " + std::to_string(secondsOfEarlierWorker) +
        " seconds of the running interval are credited to no one; the next capture credits " +
        "only the seconds counted from now");
}
