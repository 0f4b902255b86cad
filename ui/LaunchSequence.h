#pragma once

#include "ui/ClientRecords.h"

#include <functional>
#include <memory>
#include <string>

class CAppBridge;
class CMXApp;
class CProjects;
class CUser;
class IAppDelegate;

// The launch in its fifteen steps: creates the long-lived objects, keeps each
// in its process-wide global (only here) and hands the views the records.
// The order of the steps carries weight: the engine's start may already show
// the day's time through the bridge, and the replies to the remembered
// sign-in reach the views through the delegate and fill the project list.
class LaunchSequence {
public:
    // What the delegate does itself between the steps.
    struct ViewSteps {
        // Steps 4 to 7: the login form, the signed-in view, the form's link, the form shown.
        std::function<void()> showLoginForm;
        // Step 11: the session not working.
        std::function<void()> resetSession;
        // Step 13: the desktop asked for what the client needs, with its own prompt (may be empty).
        std::function<void()> askPermissions;
    };

    LaunchSequence();
    ~LaunchSequence();

    void run(IAppDelegate* delegate, const ViewSteps& steps);
    // Never runs in the client, which ends without tearing the core down;
    // tests relaunch after it: the engine stopped, the globals cleared.
    void tearDown();

    const ClientRecords& records() const { return shared; }
    // The debug marker's path when it was found, else empty.
    const std::string& debugFile() const { return debugMarker; }
    static std::string DesktopPath();

private:
    ClientRecords shared;
    std::string debugMarker;
    std::unique_ptr<CAppBridge> bridge;
    std::unique_ptr<CMXApp> engine;
    std::unique_ptr<CUser> user;
    std::unique_ptr<CProjects> projects;
};
