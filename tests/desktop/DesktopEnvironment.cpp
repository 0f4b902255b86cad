#include "tests/desktop/DesktopEnvironment.h"

#include "tests/common/x11/TestXClient.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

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
        const std::uint32_t window = probe.createWindow(true, std::string("probe\0Probe\0", 12));
        managed = waitFor([&] { return probe.clientList().size() == 1; }, std::chrono::milliseconds(500));
        probe.destroyWindow(window);
    }
    ASSERT_TRUE(managed) << "openbox manages no window";
    ASSERT_TRUE(waitFor([&] { return probe.clientList().empty(); }));
}

void DesktopEnvironment::TearDown() {
    g_server = nullptr;
    session.stop();
}

std::string DesktopEnvironment::display() {
    return g_server ? g_server->display() : std::string();
}

bool DesktopEnvironment::run(const std::vector<std::string>& argv) {
    QStringList arguments;
    for (size_t i = 1; i < argv.size(); ++i)
        arguments << QString::fromStdString(argv[i]);
    QProcess process;
    process.start(QString::fromStdString(argv.at(0)), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool DesktopEnvironment::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // Wakes for any event, or after a short while to look again.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}
