#pragma once

#include <atomic>
#include <memory>
#include <mutex>

class CAppBridge;
class CMXApp;
class CProject;
class CProjects;
class CUser;
class IAppDelegate;

// The process-wide objects, each set once during the launch and never destroyed.
extern std::atomic<CAppBridge*> g_appBridge;
extern std::atomic<CMXApp*> g_app;
extern std::atomic<CUser*> g_user;
extern std::atomic<IAppDelegate*> g_appDelegate;
extern std::atomic<CProjects*> g_projects;

// The active project; empty until the first project list names one. A record
// it held is released when another replaces it.
extern std::shared_ptr<CProject> g_activeProject;

// The GUI thread and the main service thread both read and change the content
// of *g_user and *g_projects and g_activeProject itself: only under this lock.
extern std::mutex g_recordsMutex;
