#pragma once

#include "tests/common/x11/XTestSession.h"

#include <gtest/gtest.h>

#include <string>

// For the whole test program, set up only when tests run (listing them needs
// no display): an Xvfb of its own, with no window manager and no Qt, as the
// X11 layers meet a display. Tests that need a display of another kind start
// their own.
class PlatformEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static std::string display();

private:
    XTestSession session{"moxtrel_platform_tests"};
};
