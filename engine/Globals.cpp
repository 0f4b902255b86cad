/*
 * Each pointer starts null until the launch stores its object; g_activeProject starts empty.
 */
#include "engine/Globals.h"

#include "support/CProject.h"

std::atomic<CAppBridge*> g_appBridge{nullptr};
std::atomic<CMXApp*> g_app{nullptr};
std::atomic<CUser*> g_user{nullptr};
std::atomic<IAppDelegate*> g_appDelegate{nullptr};
std::atomic<CProjects*> g_projects{nullptr};
std::shared_ptr<CProject> g_activeProject;
std::mutex g_recordsMutex;
