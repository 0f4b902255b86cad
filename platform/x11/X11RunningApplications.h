#pragma once

#include "platform/RunningApplications.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// The applications that own client windows on an X display: the window
// manager's client list (_NET_CLIENT_LIST), else the root's mapped children,
// each named by its WM_CLASS class, else by /proc/<_NET_WM_PID>/comm. Keeps
// its own X connection (xcb: a window that vanishes mid-listing is an error
// value, skipped); any thread, one listing at a time.
class X11RunningApplications : public RunningApplications {
public:
    // Empty: the display that $DISPLAY names.
    explicit X11RunningApplications(std::string displayName = {});
    ~X11RunningApplications() override;
    X11RunningApplications(const X11RunningApplications&) = delete;
    X11RunningApplications& operator=(const X11RunningApplications&) = delete;

    // Without a display: none, and one log line until the display comes back.
    std::vector<std::string> localizedNames() override;

    // The text with every byte that is not part of valid UTF-8, and every
    // control character (a name is one line of the activity log), as U+FFFD.
    static std::string validUtf8Line(const std::string& text);

private:
    struct Connection;
    std::mutex mutex;
    std::string displayName;
    std::unique_ptr<Connection> connection;
    bool reportedNoDisplay = false;
};

} // namespace platform
