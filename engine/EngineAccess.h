#pragma once

#include "engine/Globals.h"
#include "support/CUser.h"
#include "bridge/IAppDelegate.h"

#include <mutex>

// What every part of the engine reads of the desktop and of the signed-in user.
namespace engine {

// Empty until the launch has set the delegate: callers drop the call then.
inline IAppDelegate* desktop() {
    return g_appDelegate.load();
}

// A copy taken under the records lock, so no caller holds the lock while it works.
inline CUser userSnapshot() {
    std::lock_guard lock(g_recordsMutex);
    CUser* user = g_user.load();
    return user ? *user : CUser();
}

} // namespace engine
