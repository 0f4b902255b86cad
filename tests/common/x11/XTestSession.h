#pragma once

#include "tests/common/ChildProcess.h"
#include "tests/common/x11/XvfbServer.h"

#include <memory>
#include <string>
#include <vector>

class QApplication;

// The steps an X test program takes before its tests: a private Xvfb, this
// process pointed at it alone, a window manager where wanted, and the
// QApplication as the client's GUI thread. Each step is separate so that a
// program can put its own steps in between.
class XTestSession {
public:
    explicit XTestSession(std::string programName);
    ~XTestSession();
    XTestSession(const XTestSession&) = delete;
    XTestSession& operator=(const XTestSession&) = delete;

    // Starts the Xvfb and points DISPLAY and Qt at it, with no Wayland whatever
    // the machine runs; false when Xvfb did not come up.
    bool startServer(const std::vector<std::string>& screens);
    // openbox on the display; waiting for it is the caller's, as it knows what it needs.
    void startWindowManager();
    void startApplication();
    // Ends the application, the window manager and the server, in that order.
    void stop();

    // The server, or null before startServer.
    const XvfbServer* server() const { return xvfb.get(); }

private:
    std::string name;
    // QApplication keeps references to both for its lifetime.
    int argc = 1;
    char* argv[2] = {nullptr, nullptr};
    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<ChildProcess> windowManager;
    std::unique_ptr<QApplication> application;
};
