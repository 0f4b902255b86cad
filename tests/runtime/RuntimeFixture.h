#pragma once

#include "runtime/CTimers.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

// Exposes the protected parts the tests need to reach.
class TestTimers : public CTimers {
public:
    using CTimers::mainService;
    using CTimers::timers;
};

class RuntimeTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (started)
            core.stop();
    }
    void start() {
        core.CCore::start();
        core.CDispatcher::start();
        started = true;
    }
    // Runs the function on the main service thread and waits for it.
    template <typename F> void onService(F&& f) {
        std::promise<void> done;
        core.post([&] {
            f();
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
    // Waits until everything queued on the main service so far has run, and
    // what that work queued in turn (a completion queues its line, a few hops).
    void settle() {
        for (int i = 0; i < 4; ++i)
            onService([] {});
    }
    void waitForLine(const std::string& text) {
        ASSERT_TRUE(waitUntil([&] { return log.contains(text); })) << "no line: " << text;
        settle();
    }
    std::ptrdiff_t indexOf(const std::string& text) const {
        const auto all = log.texts();
        const auto it = std::find(all.begin(), all.end(), text);
        return it == all.end() ? -1 : it - all.begin();
    }
    std::string lineOf(const std::string& text) const {
        for (const auto& line : log.lines())
            if (LogCapture::stripTag(line) == text)
                return line;
        return {};
    }

    LogCapture log;
    TestTimers core;
    bool started = false;
};
