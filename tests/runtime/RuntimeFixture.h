/*
 * Gives each runtime test a TestTimers core and a LogCapture, with helpers that start the core,
 * forward to the free onService and settle helpers, and find log lines by their text. Call start
 * before anything that needs the running service. TearDown stops the core only when start was
 * called.
 */
#pragma once

#include "runtime/CTimers.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ServiceThread.h"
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
    template <typename F> void onService(F&& f) { ::onService(core, std::forward<F>(f)); }
    void settle() { ::settle(core); }
    // ASSERT_TRUE here returns only from this helper, so when the line never shows up the test is
    // marked failed and settle is skipped, but the caller goes on.
    void waitForLine(const std::string& text) {
        ASSERT_TRUE(waitUntil([&] { return log.contains(text); })) << "no line: " << text;
        settle();
    }
    // Compares each line's whole text using log.texts(), and returns -1 when no line matches.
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
