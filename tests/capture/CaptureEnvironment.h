#pragma once

#include "tests/capture/XvfbServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class QApplication;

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
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<QApplication> application;
};
