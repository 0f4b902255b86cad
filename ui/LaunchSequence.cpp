#include "ui/LaunchSequence.h"

#include "bridge/CAppBridge.h"
#include "engine/CMXApp.h"
#include "engine/CProjects.h"
#include "engine/Globals.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <sys/stat.h>

LaunchSequence::LaunchSequence() {
    shared.activeProject = &g_activeProject;
    shared.mutex = &g_recordsMutex;
}

LaunchSequence::~LaunchSequence() = default;

void LaunchSequence::run(IAppDelegate* delegate, const ViewSteps& steps) {
    // 1. The bridge first: the engine's start may already show the day's time.
    bridge = std::make_unique<CAppBridge>(delegate);
    g_appBridge = bridge.get();
    // 2. The engine, started.
    engine = std::make_unique<CMXApp>();
    shared.engine = engine.get();
    g_app = engine.get();
    engine->start();
    // 3. The signed-in user, empty.
    user = std::make_unique<CUser>();
    {
        std::lock_guard lock(g_recordsMutex);
        shared.user = user.get();
        g_user = user.get();
    }
    // 4 to 7.
    steps.showLoginForm();
    // 8. From here on the engine reaches the desktop.
    g_appDelegate = delegate;
    // 9.
    projects = std::make_unique<CProjects>();
    {
        std::lock_guard lock(g_recordsMutex);
        shared.projects = projects.get();
        g_projects = projects.get();
    }
    // 10.
    engine->autoLogin();
    // 11.
    steps.resetSession();
    // 12. Freedesktop notifications are shown whether or not the window is in front.
    // 13. Linux has no accessibility-trust prompt. GNOME asks the worker whether screenshots may be
    // taken: where no answer is stored, that question is put here, not by the first capture.
    if (steps.askPermissions)
        steps.askPermissions();
    // 14.
    const std::string desktop = DesktopPath();
    platform::systemLog("Desktop Path ------ " + desktop);
    // 15.
    const std::string marker = desktop + "/ksdebug.txt";
    struct stat info {};
    if (::stat(marker.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        debugMarker = marker;
}

void LaunchSequence::tearDown() {
    g_appDelegate = nullptr;
    if (engine)
        engine->stop();
    // The engine's display tasks hold the delegate: run them while it lives.
    QCoreApplication::sendPostedEvents();
    g_app = nullptr;
    g_appBridge = nullptr;
    std::lock_guard lock(g_recordsMutex);
    g_user = nullptr;
    g_projects = nullptr;
    g_activeProject.reset();
    shared.engine = nullptr;
    shared.user = nullptr;
    shared.projects = nullptr;
}

std::string LaunchSequence::DesktopPath() {
    // The desktop's own answer: user-dirs.dirs, else the home folder's "Desktop".
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
}
