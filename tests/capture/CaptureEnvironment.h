#pragma once

#include "tests/common/x11/XTestSession.h"

#include <gtest/gtest.h>

#include <string>

// For the whole test program, set up only when tests run (listing them needs
// no display): an Xvfb with a 2880x1800 screen and a portrait 1080x1920 one,
// and the QApplication on its first screen, as the client's GUI thread.
class CaptureEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static std::string landscapeScreen(); // 2880 x 1800
    static std::string portraitScreen();  // 1080 x 1920

private:
    XTestSession session{"moxtrel_capture_tests"};
};
