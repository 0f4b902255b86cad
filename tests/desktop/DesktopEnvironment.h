#pragma once

#include "tests/common/x11/XTestSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// For the whole test program, set up only when tests run: an Xvfb of its
// own with openbox, and the QApplication on it as the client's GUI thread.
class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static std::string display();
    // Runs a program to its end on the test display (xdotool, ...); true when it exited with 0.
    static bool run(const std::vector<std::string>& argv);
    // Pumps the GUI thread's events until the condition holds or the deadline passes.
    static bool waitFor(const std::function<bool()>& condition,
                        std::chrono::milliseconds deadline = std::chrono::seconds(10));

private:
    XTestSession session{"moxtrel_desktop_tests"};
};
