#pragma once

#include "runtime/CDispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

// Runs the function on the main service thread and waits for it.
template <typename F> void onService(CDispatcher& service, F&& f) {
    std::promise<void> done;
    service.post([&] {
        f();
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the main service thread did not run the function";
}

// Waits until everything queued on the main service so far has run, and what
// that work queued in turn (a completion queues its line: a few hops).
inline void settle(CDispatcher& service) {
    for (int i = 0; i < 4; ++i)
        onService(service, [] {});
}
