/*
 * Runs a test program's X setup in steps the caller orders: Xvfb with the environment pointed at
 * it, openbox, then a QApplication built on the stored argc and argv.
 */
#include "tests/common/x11/XTestSession.h"

#include <QApplication>

#include <cstdlib>

XTestSession::XTestSession(std::string programName) : name(std::move(programName)) {
    // argv[0] points into name, which lives as long as the QApplication that reads it.
    argv[0] = name.data();
}

XTestSession::~XTestSession() {
    stop();
}

bool XTestSession::startServer(const std::vector<std::string>& screens) {
    xvfb = std::make_unique<XvfbServer>(screens);
    if (xvfb->display().empty())
        return false;
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

void XTestSession::startWindowManager() {
    windowManager = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox"}, xvfb->display());
}

void XTestSession::startApplication() {
    application = std::make_unique<QApplication>(argc, argv);
}

void XTestSession::stop() {
    application.reset();
    windowManager.reset();
    xvfb.reset();
}
