#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Polls the condition until it holds or the timeout ends; never a fixed sleep.
// Between two looks `pause` runs (a thread's event pump); none: a millisecond's sleep.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
               const std::function<void()>& pause = {});

// A fresh temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir; }

private:
    std::string dir;
};

// Points XDG_DATA_HOME and XDG_CONFIG_HOME into a fresh temporary folder for
// one test, and restores them afterwards.
class TempXdgHome {
public:
    TempXdgHome();
    ~TempXdgHome();
    TempXdgHome(const TempXdgHome&) = delete;
    TempXdgHome& operator=(const TempXdgHome&) = delete;

    const std::string& root() const { return temp.path(); }
    std::string dataHome() const { return temp.path() + "/data"; }
    std::string configHome() const { return temp.path() + "/config"; }

private:
    TempDir temp;
    std::string oldData, oldConfig;
    bool hadData = false, hadConfig = false;
};

std::string readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);

// NAME=value assignments, set in this process's environment.
void exportAssignments(const std::vector<std::string>& assignments);
// A command line that runs argv with those assignments (env(1)); clean: with them alone.
std::vector<std::string> underEnvironment(const std::vector<std::string>& assignments,
                                          const std::vector<std::string>& argv, bool clean = false);
