#pragma once

#include "tests/common/ChildProcess.h"
#include "tests/common/x11/EventWait.h"
#include "tests/common/x11/XTestSession.h"

#include <gtest/gtest.h>

#include <string>

// For the whole test program, set up only when tests run: an Xvfb of its
// own with openbox, and the QApplication on it as the client's GUI thread.
class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static std::string display();

private:
    XTestSession session{"moxtrel_desktop_tests"};
};
