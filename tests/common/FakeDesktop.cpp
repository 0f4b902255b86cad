/*
 * Records what the core asks of the fake desktop: record appends to recorded under mutex; later
 * posts a closure to the drainable queue so the event is recorded only when the test drains it;
 * control records at once and counts calls made on a thread other than the one that constructed
 * the fake. The constructor installs the fake as main queue and running-applications source, and
 * the destructor removes both.
 */
#include "tests/common/FakeDesktop.h"

#include "engine/CMXApp.h"
#include "engine/Globals.h"

#include <algorithm>

FakeDesktop::FakeDesktop() : guiThread(std::this_thread::get_id()) {
    platform::setMainQueue(&queue);
    platform::setRunningApplications(this);
}

FakeDesktop::~FakeDesktop() {
    platform::setRunningApplications(nullptr);
    platform::setMainQueue(nullptr);
}

void FakeDesktop::record(const std::string& event) {
    std::lock_guard lock(mutex);
    recorded.push_back(event);
}

void FakeDesktop::later(const std::string& event) {
    platform::postToMain([this, event] { control(event); });
}

void FakeDesktop::control(const std::string& event) {
    if (std::this_thread::get_id() != guiThread)
        ++offGui;
    record(event);
}

std::vector<std::string> FakeDesktop::events() const {
    std::lock_guard lock(mutex);
    return recorded;
}

void FakeDesktop::clearEvents() {
    std::lock_guard lock(mutex);
    recorded.clear();
}

int FakeDesktop::count(const std::string& event) const {
    const auto all = events();
    return static_cast<int>(std::count(all.begin(), all.end(), event));
}

// Every call is recorded; the timer, the queued image and status text, onIdle and the notice
// follow only while a session is on.
void FakeDesktop::setIdle() {
    record("setIdle");
    if (!working)
        return;
    if (CMXApp* app = g_app.load())
        app->disarmTimer(CMXApp::kWorkTimerId);
    updateWorkStatusImg("idle");
    later("statusText:Idle");
    onIdle = true;
    ksnotify("Detected no activity. Moxtrel session suspended.");
}

void FakeDesktop::Capture::grabScreenShot() {
    d.record("grabScreenShot");
    if (d.onGrab)
        d.onGrab();
}

// The text goes through control, so a set from another thread is counted; setMemo below stores
// without recording, letting a test seed the memo silently.
void FakeDesktop::Text::setStringValue(const std::string& text) {
    d.control(tag + ":" + text);
    std::lock_guard lock(mutex);
    value = text;
}

std::string FakeDesktop::Text::stringValue() const {
    std::lock_guard lock(mutex);
    return value;
}

void FakeDesktop::setMemo(const std::string& text) {
    std::lock_guard lock(memo.mutex);
    memo.value = text;
}

void FakeDesktop::setRunningApps(std::vector<std::string> names) {
    std::lock_guard lock(mutex);
    apps = std::move(names);
}

std::vector<std::string> FakeDesktop::localizedNames() {
    std::lock_guard lock(mutex);
    return apps;
}
