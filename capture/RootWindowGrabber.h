#pragma once

#include "capture/ScreenGrabber.h"

#include <QImage>

#include <memory>
#include <string>

// The whole X screen, every monitor, as the root window shows it. GUI thread
// only. It keeps its own X connection and, when the server offers MIT-SHM, one
// shared segment from grab to grab: a fresh frame of a 4K screen costs far more
// to first-touch than the server takes to fill it. Synchronous: start()
// delivers before it returns.
class RootWindowGrabber : public ScreenGrabber {
public:
    enum class Path { None, SharedMemory, GetImage };

    // Empty: the display that $DISPLAY names.
    explicit RootWindowGrabber(std::string displayName = {});
    ~RootWindowGrabber() override;
    RootWindowGrabber(const RootWindowGrabber&) = delete;
    RootWindowGrabber& operator=(const RootWindowGrabber&) = delete;

    // The screen now, or a null image when the display gives none (each cause
    // logged once). The image may lie in memory that the next grab reuses:
    // finish with it, or copy it, before grabbing again.
    QImage grab();
    // grab(), delivered, unless it is no longer wanted; a null image comes with
    // the cause of the latest failure.
    using ScreenGrabber::start;
    void start(Delivery done, Wanted wanted) override;
    // How the latest grab was read.
    Path lastPath() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
