#pragma once

#include "platform/SystemLog.h"

#include <QImage>

#include <functional>
#include <string>

// What one full-screen grab gives: the image, or why there is none.
struct ScreenGrab {
    // Null when the grab failed.
    QImage image;
    // Why there is no image, in a few words for a log line; empty with an image.
    std::string failure;

    static ScreenGrab of(QImage image) { return {std::move(image), {}}; }
    static ScreenGrab failed(std::string why) { return {QImage(), std::move(why)}; }
    bool ok() const { return !image.isNull(); }
};

// The whole screen, every monitor, as one image: the source of the timed
// capture. GUI thread only.
//
// start() begins a grab and delivers its result to `done` exactly once, on the
// GUI thread: either before start() returns (a synchronous source, such as the
// X root window) or later from the event loop (an asynchronous one, such as a
// desktop portal, which must never block the GUI thread while it waits).
// Callers handle both. A grab started while another is still on its way may
// be refused with a failure, but it is delivered all the same.
//
// A grab may say, through `wanted`, whether its screen may still be taken: it
// is asked right before the screen is taken, told whether the grab has waited
// for it (behind the desktop's question, or behind a request on its way), and
// a grab that waits is asked again at dropUnwanted(). One that says no is
// dropped: delivered as a failure, its screen never taken. A request that has
// gone to the desktop keeps its image, since the desktop takes the screen
// when the request reaches it; where the desktop first puts its own question,
// it takes the screen at the answer, and the grab is asked again then.
//
// The delivered image may lie in memory that the next grab reuses: copy it to
// keep it past `done`. A grabber destroyed with a grab on its way drops the
// delivery, so `done` may refer to the grabber's owner.
//
// The grabber logs what goes wrong itself, once per cause; the failure text is
// for the caller's own decisions and need not be logged again.
class ScreenGrabber {
public:
    using Delivery = std::function<void(ScreenGrab)>;
    // Empty while the screen may still be taken for a grab, else what ended the
    // work (for the drop line); `waited`: the grab has waited for its screen.
    // An empty function: always wanted.
    using Wanted = std::function<std::string(bool waited)>;
    // What the desktop says of screenshots, for the window to show.
    enum class Access {
        Open,        // the last grab gave the screen (or nothing was asked yet)
        Asking,      // the desktop's question is open: grabs wait for the worker's answer
        Refused,     // the desktop refuses them
        Unavailable, // nothing on this desktop takes them
    };
    using AccessWatch = std::function<void(Access)>;

    // The failure of a grab dropped because its screen was no longer wanted.
    static constexpr const char* kWorkStopped = "work stopped before its screen could be taken";

    virtual ~ScreenGrabber() = default;
    virtual void start(Delivery done, Wanted wanted) = 0;
    void start(Delivery done) { start(std::move(done), {}); }
    // Grabs that wait for their screen and are no longer wanted are dropped now.
    virtual void dropUnwanted() {}
    // Where the desktop asks the worker before it gives the screen, puts that
    // question now (the launch does, so that it is not put by a capture).
    // `over`, if given, hears once what the desktop says of screenshots when
    // this look is over (at once where nothing is asked).
    virtual void askPermission(AccessWatch over) {
        if (over)
            over(Access::Open);
    }
    // Each change of Access, on the GUI thread. A source that needs no
    // permission never calls it.
    virtual void watchAccess(AccessWatch) {}

protected:
    // Empty while wanted, else what ended the work.
    static std::string unwanted(const Wanted& wanted, bool waited) {
        return wanted ? wanted(waited) : std::string();
    }
    // A grab whose screen is no longer wanted: one line, and its delivery.
    static void drop(Delivery& done, const std::string& endedBy) {
        platform::systemLog(std::string("Screen capture dropped: ") + kWorkStopped + " (" + endedBy +
                            "); nothing is stored for it");
        if (done)
            done(ScreenGrab::failed(kWorkStopped));
    }
};
