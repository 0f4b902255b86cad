#include "tests/platform/PlatformEnvironment.h"

namespace {

const XvfbServer* g_server = nullptr;

[[maybe_unused]] auto* const g_registered = ::testing::AddGlobalTestEnvironment(new PlatformEnvironment);

} // namespace

void PlatformEnvironment::SetUp() {
    ASSERT_TRUE(session.startServer({"1280x800x24"})) << "Xvfb did not start";
    g_server = session.server();
}

void PlatformEnvironment::TearDown() {
    g_server = nullptr;
    session.stop();
}

std::string PlatformEnvironment::display() {
    return g_server ? g_server->display() : std::string();
}
