#pragma once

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
// The delivered image may lie in memory that the next grab reuses: copy it to
// keep it past `done`. A grabber destroyed with a grab on its way drops the
// delivery, so `done` may refer to the grabber's owner.
//
// The grabber logs what goes wrong itself, once per cause; the failure text is
// for the caller's own decisions and need not be logged again.
class ScreenGrabber {
public:
    using Delivery = std::function<void(ScreenGrab)>;
    // What the desktop says of screenshots, for the window to show.
    enum class Access {
        Open,        // the last grab gave the screen (or nothing was asked yet)
        Asking,      // the desktop's question is open: grabs wait for the worker's answer
        Refused,     // the desktop refuses them
        Unavailable, // nothing on this desktop takes them
    };
    using AccessWatch = std::function<void(Access)>;

    virtual ~ScreenGrabber() = default;
    virtual void start(Delivery done) = 0;
    // Where the desktop asks the worker before it gives the screen, puts that
    // question now (the launch does, so that it is not put by a capture). A
    // source that needs no permission does nothing.
    virtual void askPermission() {}
    // Each change of Access, on the GUI thread. A source that needs no
    // permission never calls it.
    virtual void watchAccess(AccessWatch) {}
};
