#pragma once

#include "platform/RunningApplications.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// The applications that own toplevel windows in a Wayland session, by their
// application ids, as a wlroots compositor lists them to taskbars
// (wlr-foreign-toplevel-management; XWayland windows are among them). Its own
// connection; open() and dispatch() on one thread, localizedNames() on any.
class WaylandToplevels : public RunningApplications {
public:
    // Empty: the compositor $WAYLAND_DISPLAY names.
    explicit WaylandToplevels(std::string displayName = {});
    ~WaylandToplevels() override;
    WaylandToplevels(const WaylandToplevels&) = delete;
    WaylandToplevels& operator=(const WaylandToplevels&) = delete;

    // False, with one log line, when there is no compositor or it lists no toplevels.
    bool open();
    // The descriptor to watch for reading; -1 when not open or once the connection broke.
    int fd() const;
    // Takes in the changes that are waiting; never blocks.
    void dispatch();

    // The open toplevels' application ids, valid UTF-8, in the order the
    // windows opened, no repeats; windows without an id are left out.
    std::vector<std::string> localizedNames() override;

private:
    struct State;
    std::mutex mutex;
    std::unique_ptr<State> state;
};

} // namespace platform
