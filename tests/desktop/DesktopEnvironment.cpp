/*
 * Registers a gtest global environment that starts Xvfb, openbox and the application, then waits
 * until openbox actually manages windows. display() gives the server's display name while it runs
 * and an empty string otherwise.
 */
#include "tests/desktop/DesktopEnvironment.h"

#include "tests/common/x11/EventWait.h"
#include "tests/common/x11/TestXClient.h"

namespace {

const XvfbServer* g_server = nullptr;

[[maybe_unused]] auto* const g_registered = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

} // namespace

void DesktopEnvironment::SetUp() {
    ASSERT_TRUE(session.startServer({"1280x800x24"})) << "Xvfb did not start";
    g_server = session.server();
    session.startWindowManager();
    session.startApplication();
    TestXClient probe(g_server->display());
    ASSERT_TRUE(waitFor([&] { return probe.windowManagerRunning(); })) << "openbox did not start";
    // openbox announces itself before it manages new windows, and a window mapped in
    // between stays unmanaged: map probes until one is taken.
    bool managed = false;
    for (int probes = 0; probes < 20 && !managed; ++probes) {
        // The class hint is built with its explicit length of 12 so the NUL separators between its
        // two names are kept.
        const std::uint32_t window = probe.createWindow(true, std::string("probe\0Probe\0", 12));
        // Up to 20 probes of 500 ms each, about 10 s in all.
        managed = waitFor([&] { return probe.clientList().size() == 1; }, 500);
        probe.destroyWindow(window);
    }
    ASSERT_TRUE(managed) << "openbox manages no window";
    // Tests start only once the last probe is gone from the client list.
    ASSERT_TRUE(waitFor([&] { return probe.clientList().empty(); }));
}

void DesktopEnvironment::TearDown() {
    // Cleared before the server stops, so display() returns empty from here on.
    g_server = nullptr;
    session.stop();
}

std::string DesktopEnvironment::display() {
    return g_server ? g_server->display() : std::string();
}
