#include "tests/capture/CaptureEnvironment.h"

namespace {

const XvfbServer* g_server = nullptr;

[[maybe_unused]] auto* const g_registered = ::testing::AddGlobalTestEnvironment(new CaptureEnvironment);

} // namespace

void CaptureEnvironment::SetUp() {
    ASSERT_TRUE(session.startServer({"2880x1800x24", "1080x1920x24"})) << "Xvfb did not start";
    g_server = session.server();
    session.startApplication();
}

void CaptureEnvironment::TearDown() {
    g_server = nullptr;
    session.stop();
}

std::string CaptureEnvironment::landscapeScreen() {
    return g_server ? g_server->screen(0) : std::string();
}
std::string CaptureEnvironment::portraitScreen() {
    return g_server ? g_server->screen(1) : std::string();
}
