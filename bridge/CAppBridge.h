#pragma once

#include <cstdint>
#include <string>

class IAppDelegate;

// Shows the time worked today: the main window's label and, while a work
// session is on, the application's badge.
class CAppBridge {
public:
    explicit CAppBridge(IAppDelegate* delegate) : delegate(delegate) {}

    // "HH:MM:SS" with the hours taken modulo 24; negative counts come out whole.
    static std::string formatDuration(std::int64_t seconds);
    // Any thread; never waits for the GUI thread.
    void updateWorkedToday(std::int64_t seconds);

private:
    IAppDelegate* delegate;
};
