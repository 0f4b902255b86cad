#pragma once

#include "tests/common/TestEnv.h"
#include "tests/common/x11/DBusSession.h"
#include "tests/common/x11/XTestSession.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
    XTestSession session{"moxtrel_ui_tests"};
    std::unique_ptr<DBusSession> bus;
};
