#pragma once

#include "engine/CMXApp.h"
#include "tests/common/DevServerSetup.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestEnv.h"
#include "tests/common/x11/EventWait.h"
#include "tools/devserver/DevServer.h"
#include "ui/AppDelegate.h"
#include "ui/QtMainQueue.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;

class QWidget;

// The work session's notices, spelt out as the worker reads them.
inline constexpr const char* kSuspended = "Detected no activity. Moxtrel session suspended.";
inline constexpr const char* kRestarted = "Detected activity. Moxtrel session restarted.";

// One launched client against the in-process stand-in service, with fresh
// data and settings folders and a recording notification sink. Nothing here
// sleeps: every wait is on a condition.
class UiTest : public ::testing::Test {
protected:
    explicit UiTest(std::vector<DevAccount> accounts = {});
    ~UiTest() override;

    // Makes the delegate and runs the launch (a second call relaunches).
    void launch();
    // What main does with the delegate before its launch (the capture controller, say); may be empty.
    std::function<void(AppDelegate&)> beforeLaunch;
    // Types into the form and clicks the login button, as a worker would.
    void signInThroughForm(const std::string& email, const std::string& password, bool remember = true);
    // Signs in with the demo account and waits for the projects.
    void signIn();
    void clickWorkButton();

    // Runs the main service thread's queue to here, then the GUI's.
    void settle();
    std::vector<std::string> notifications() const;
    int requestsTo(const std::string& path) const;
    std::string dataFolder() const;
    std::string dayFile() const;

    TempXdgHome home;
    LogCapture log;
    DevServer server;
    QtMainQueue queue;
    std::unique_ptr<AppDelegate> delegate;

private:
    mutable std::mutex mutex;
    std::vector<std::string> notified;
};

QString text(QWidget* widget);

// The environment of a real client process: this test's folders and the
// stand-in service's address and keys, over the test's own environment.
QProcessEnvironment clientEnvironment(const TempXdgHome& home, const DevServer& server);
// ...as a Wayland desktop starts it: its Wayland and X displays, its desktop's name, its session bus.
QProcessEnvironment waylandClientEnvironment(const TempXdgHome& home, const DevServer& server,
                                             const std::string& waylandDisplay, const std::string& xDisplay,
                                             const std::string& desktop, const std::string& busAddress);
// The data folder as an earlier run left it: signed in with "Remember me" (typing through XTest
// into XWayland drops characters), and the day's next capture due after three worked seconds.
void seedRememberedSignInDueSoon(const TempXdgHome& home);

// One xdotool run on the tests' display: its output, or nothing when it failed.
std::optional<QString> xdotool(const QStringList& args);
// The worked seconds a day file holds, read back from UTF-16LE; nothing without a readable file.
std::optional<long> daySeconds(const std::string& path);
// "HH:MM:SS" after the window title's dash, in seconds.
std::optional<long> badgeSeconds(const QString& title);
