#include "tests/desktop/DesktopEnvironment.h"

#include "tests/capture/TestXClient.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <cstdlib>

namespace {

XvfbServer* g_server = nullptr;
int g_argc = 1;
char g_name[] = "moxtrel_desktop_tests";
char* g_argv[] = {g_name, nullptr};

[[maybe_unused]] auto* const g_registered = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

} // namespace

void DesktopEnvironment::SetUp() {
    server = std::make_unique<XvfbServer>(std::vector<std::string>{"1280x800x24"});
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
    g_server = server.get();
    // An X session of its own: no Wayland, whatever the machine runs.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    setenv("DISPLAY", server->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    windowManager = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox"}, server->display());
    application = std::make_unique<QApplication>(g_argc, g_argv);
    TestXClient probe(server->display());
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
    application.reset();
    windowManager.reset();
    g_server = nullptr;
    server.reset();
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
