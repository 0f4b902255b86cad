#pragma once

#include <chrono>
#include <functional>

// waitUntil on the GUI thread: the thread's events are handled between two
// looks, so a condition that a queued task or a window event makes true can
// come true. True when it holds before the timeout.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);
// The same with a longer rest between two looks, for a condition that asks
// another process (over D-Bus, say) and should not be asked every few milliseconds.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             std::chrono::milliseconds between);
