#include "tests/ui/UiEnvironment.h"

#include <QApplication>
#include <QDesktopServices>
#include <QObject>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

XvfbServer* g_server = nullptr;
int g_argc = 1;
char g_name[] = "moxtrel_ui_tests";
char* g_argv[] = {g_name, nullptr};

std::mutex g_urlsMutex;
std::vector<QUrl> g_urls;

// Receives what QDesktopServices::openUrl would hand to the browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) {
        std::lock_guard lock(g_urlsMutex);
        g_urls.push_back(url);
    }
};

UrlRecorder* g_recorder = nullptr;

[[maybe_unused]] auto* const g_registered = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

} // namespace

void UiEnvironment::SetUp() {
    server = std::make_unique<XvfbServer>(std::vector<std::string>{"1280x800x24"});
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
    g_server = server.get();
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    setenv("DISPLAY", server->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);

    busFolder = std::make_unique<TempDir>();
    const std::string socket = busFolder->path() + "/bus";
    bus = std::make_unique<ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(socket); })) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    setenv("XDG_RUNTIME_DIR", busFolder->path().c_str(), 1);

    windowManager = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox"}, server->display());
    // Windows shown before the window manager runs would miss its frames and focus.
    const std::string probe =
        "xprop -display " + server->display() + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
    ASSERT_TRUE(waitUntil([&] {
        std::string out;
        if (FILE* pipe = ::popen(probe.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe))
                out += buffer;
            ::pclose(pipe);
        }
        return out.find("window id") != std::string::npos;
    })) << "openbox did not start";
    application = std::make_unique<QApplication>(g_argc, g_argv);
    QApplication::setQuitOnLastWindowClosed(false);
    g_recorder = new UrlRecorder;
    for (const char* scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), g_recorder, "open");
}

void UiEnvironment::TearDown() {
    for (const char* scheme : {"http", "https"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    delete g_recorder;
    g_recorder = nullptr;
    application.reset();
    windowManager.reset();
    bus.reset();
    g_server = nullptr;
    server.reset();
}

std::string UiEnvironment::display() {
    return g_server ? g_server->display() : std::string();
}

std::vector<QUrl> UiEnvironment::openedUrls() {
    std::lock_guard lock(g_urlsMutex);
    return g_urls;
}

void UiEnvironment::clearOpenedUrls() {
    std::lock_guard lock(g_urlsMutex);
    g_urls.clear();
}

#include "UiEnvironment.moc"
