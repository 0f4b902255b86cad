#pragma once

#include <chrono>
#include <functional>
#include <string>

// What the headless desktops of the tests share: waiting on another program,
// finding programs and a private folder.
class DesktopTools {
public:
    // Waits on a condition that asks another program: a pause between the asks, not a fixed sleep.
    static bool poll(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
    // The program of that name on PATH (its full path), or empty.
    static std::string pathOf(const std::string& program);
    static bool onPath(const std::string& program) { return !pathOf(program).empty(); }
    // A new folder (mode 0700) in the temporary folder, named from the prefix; throws when it cannot be made.
    static std::string makeFolder(const std::string& prefix);
};
