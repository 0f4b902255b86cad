// Moxtrel in a terminal: signs in, lists the projects and runs a work session
// until the windowed client takes its place. Enter counts as activity; "q" or
// Ctrl-C quits and saves the day.
#include "engine/CMXApp.h"
#include "engine/CProjects.h"
#include "engine/Globals.h"
#include "platform/SystemLog.h"
#include "tools/demo/ConsoleDesktop.h"
#include "ui/bridge/CAppBridge.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_quit = 0;

void onSignal(int) {
    g_quit = 1;
}

std::string fromEnv(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

} // namespace

int main() {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);

    ConsoleDesktop desktop;
    CAppBridge bridge(&desktop);
    g_appBridge = &bridge;
    CMXApp app;
    g_app = &app;
    app.start();
    CUser user;
    g_user = &user;
    g_appDelegate = &desktop;
    CProjects projects;
    g_projects = &projects;

    if (!app.autoLogin())
        app.login(fromEnv("MOXTREL_DEMO_EMAIL", ""), fromEnv("MOXTREL_DEMO_PASSWORD", ""), "1", false);

    desktop.working = true;
    app.armTimer(CMXApp::kWorkTimerId, 1);
    std::printf("[moxtrel] working; press Enter when you are at the keyboard, q to quit\n");

    std::string line;
    while (!g_quit) {
        desktop.drain();
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 200) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
            if (line.compare(0, end, "q") == 0)
                g_quit = 1;
            desktop.activity();
        }
    }
    platform::systemLog("Terminated");
    app.saveDayFile();
    desktop.drain();
    std::fflush(stdout);
    // The core lives for the whole process: leave without tearing it down.
    std::_Exit(0);
}
