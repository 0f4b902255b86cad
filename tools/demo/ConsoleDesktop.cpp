/*
 * Implements the terminal desktop: each display call becomes a printed line, posted with
 * postToMain onto the desktop's own queue and printed only when drain runs it. The constructor
 * installs that queue as the process main queue and the destructor removes it, so posts reach it
 * only between the two. setIdle and activity switch a work session between suspended and running,
 * disarming and re-arming the work timer.
 */
#include "tools/demo/ConsoleDesktop.h"

#include "engine/CMXApp.h"
#include "engine/Globals.h"
#include "platform/SystemLog.h"

#include <cstdio>

ConsoleDesktop::ConsoleDesktop() {
    platform::setMainQueue(&queue);
}

ConsoleDesktop::~ConsoleDesktop() {
    platform::setMainQueue(nullptr);
}

void ConsoleDesktop::show(const std::string& place, const std::string& text) {
    // The lambda captures copies of both strings because it runs later, on drain, after the
    // caller's arguments are gone.
    platform::postToMain([place, text] {
        std::printf("[%s] %s\n", place.c_str(), text.c_str());
        std::fflush(stdout);
    });
}

void ConsoleDesktop::updateConnectStatusText(std::string seconds, std::int32_t files) {
    // Only the first five characters of seconds are printed, so "12.3456" shows as "12.34".
    show("status",
         "last transfer " + seconds.substr(0, 5) + " s, " + std::to_string(files) + " files waiting");
}

void ConsoleDesktop::setIdle() {
    if (!working)
        return;
    if (CMXApp* app = g_app.load())
        app->disarmTimer(CMXApp::kWorkTimerId);
    updateWorkStatusImg("idle");
    onIdle = true;
    ksnotify("Detected no activity. Moxtrel session suspended.");
}

void ConsoleDesktop::activity() {
    idle = 0;
    // Only a suspended working session is resumed; otherwise the call just resets the idle count
    // to zero.
    if (!onIdle || !working)
        return;
    if (CMXApp* app = g_app.load())
        app->armTimer(CMXApp::kWorkTimerId, 1);
    updateWorkStatusImg("working");
    onIdle = false;
    ksnotify("Detected activity. Moxtrel session restarted.");
}

void ConsoleDesktop::Capture::grabScreenShot() {
    platform::systemLog("A screenshot is due; this terminal client takes none.");
}

void ConsoleDesktop::Text::setStringValue(const std::string& text) {
    {
        std::lock_guard lock(mutex);
        value = text;
    }
    // The value is stored even without a desktop, so the memo field, built with a null d, keeps
    // text but never prints it.
    if (d)
        d->show(place, text);
}

std::string ConsoleDesktop::Text::stringValue() const {
    std::lock_guard lock(mutex);
    return value;
}
