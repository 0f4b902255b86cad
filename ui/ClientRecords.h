#pragma once

#include <memory>
#include <mutex>

class CMXApp;
class CProject;
class CProjects;
class CUser;

// What the views read and change of the client's state. The launch fills it
// as it creates each object (and keeps the process-wide globals itself); a
// view holds a pointer to it and finds a field empty until its step has run.
// *user, *projects and *activeProject are read and changed only under *mutex.
struct ClientRecords {
    CMXApp* engine = nullptr;
    CUser* user = nullptr;
    CProjects* projects = nullptr;
    std::shared_ptr<CProject>* activeProject = nullptr;
    std::mutex* mutex = nullptr;
};
