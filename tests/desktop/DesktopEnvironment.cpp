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
    application = std::make_unique<QApplication>(g_argc, g_argv);
    windowManager = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox"}, server->display());
    TestXClient probe(server->display());
    ASSERT_TRUE(waitFor([&] { return probe.windowManagerRunning(); })) << "openbox did not start";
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
