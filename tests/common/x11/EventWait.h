#pragma once

#include <functional>

// waitUntil on the GUI thread: the thread's events are handled between two
// looks, so a condition that a queued task or a window event makes true can
// come true. True when it holds before the timeout.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);
