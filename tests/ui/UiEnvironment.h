#pragma once

#include "tests/capture/ChildProcess.h"
#include "tests/capture/XvfbServer.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QApplication;

// For the whole test program, set up only when tests run: an Xvfb with
// openbox, a private D-Bus session, LANG pinned, the QApplication as the GUI
// thread, and a handler that records the web pages opened instead of a browser.
class UiEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static std::string display();
    static std::vector<QUrl> openedUrls();
    static void clearOpenedUrls();

private:
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<ChildProcess> windowManager;
    std::unique_ptr<ChildProcess> bus;
    std::unique_ptr<TempDir> busFolder;
    std::unique_ptr<QApplication> application;
};
