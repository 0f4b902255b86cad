#include "tests/capture/CaptureEnvironment.h"

#include <QApplication>

#include <cstdlib>

namespace {

XvfbServer* g_server = nullptr;
int g_argc = 1;
char g_name[] = "moxtrel_capture_tests";
char* g_argv[] = {g_name, nullptr};

[[maybe_unused]] auto* const g_registered = ::testing::AddGlobalTestEnvironment(new CaptureEnvironment);

} // namespace

void CaptureEnvironment::SetUp() {
    server = std::make_unique<XvfbServer>(std::vector<std::string>{"2880x1800x24", "1080x1920x24"});
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
    g_server = server.get();
    // An X session of its own: no Wayland, whatever the machine runs.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    setenv("DISPLAY", server->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    application = std::make_unique<QApplication>(g_argc, g_argv);
}

void CaptureEnvironment::TearDown() {
    application.reset();
    g_server = nullptr;
    server.reset();
}

std::string CaptureEnvironment::landscapeScreen() {
    return g_server ? g_server->screen(0) : std::string();
}
std::string CaptureEnvironment::portraitScreen() {
    return g_server ? g_server->screen(1) : std::string();
}
