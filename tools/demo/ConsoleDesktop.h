/*
 * Declares a terminal desktop that meets IAppDelegate by printing display changes through a queue
 * its owner drains. The idle seconds and the working and onIdle flags are public atomics, so the
 * timer code and the terminal loop can read and set them without locks. Nested controller structs
 * keep a back-reference to the desktop and route their calls to its private show. Text under
 * "user" is printed, while the memo field only stores what it is given. Members with no terminal
 * form return null or do nothing.
 */
#pragma once

#include "platform/MainQueue.h"
#include "ui/bridge/IAppDelegate.h"

#include <atomic>
#include <mutex>
#include <string>

// A desktop for a terminal: every display change becomes a line on stdout.
// It stands in until the windowed client exists.
class ConsoleDesktop : public IAppDelegate {
public:
    ConsoleDesktop();
    ~ConsoleDesktop() override;

    // Runs the queued display work; the terminal loop calls it.
    void drain() { queue.drain(); }

    std::int64_t idleDuration() const override { return idle; }
    void setIdleDuration(std::int64_t seconds) override { idle = seconds; }
    // Pre-increments, so the returned count includes this second: from 4 it returns 5.
    std::int64_t raiseIdleDuration() override { return ++idle; }
    bool onWorkSession() const override { return working; }

    void setIdle() override;
    void ksnotify(const std::string& text) override { show("notification", text); }
    void showMainView() override { show("window", "signed in"); }
    void updateConnectStatusText(std::string seconds, std::int32_t files) override;
    void updateWorkStatusImg(const std::string& name) override { show("indicator", name); }
    void updateWorkTodayText(const std::string& text) override { show("worked", text); }
    void setBadgeLabel(const std::string&) override {}

    ICaptureController* screenGrab() override { return &capture; }
    ILoginViewController* myLoginViewController() override { return &login; }
    IProjectListController* listController() override { return &table; }
    IButton* refreshPListText() override { return nullptr; }
    IImageView* userAvatar() override { return nullptr; }
    ITextField* userName() override { return &name; }
    ITextField* memoText() override { return &memo; }

    // Keyboard activity in the terminal; resumes a suspended session.
    void activity();

    // Seconds without activity; activity sets it back to zero.
    std::atomic<std::int64_t> idle{0};
    // The terminal loop sets this before arming the work timer; setIdle and activity do nothing
    // while it is false.
    std::atomic<bool> working{false};
    // True from setIdle suspending a session until activity resumes it.
    std::atomic<bool> onIdle{false};

private:
    void show(const std::string& place, const std::string& text);

    struct Capture : ICaptureController {
        void grabScreenShot() override;
    };
    struct Login : ILoginViewController {
        explicit Login(ConsoleDesktop& d) : d(d) {}
        void onLoginMessage(const std::string& text) override { d.show("login", text); }
        IProgressIndicator* loginProgress() override { return nullptr; }
        ConsoleDesktop& d;
    };
    struct Table : IProjectListController {
        explicit Table(ConsoleDesktop& d) : d(d) {}
        void clearTable() override {}
        void addProject(const std::string& job, const std::string& status) override {
            // An empty status prints the job alone, otherwise it prints "job (status)".
            d.show("project", status.empty() ? job : job + " (" + status + ")");
        }
        ConsoleDesktop& d;
    };
    struct Text : ITextField {
        Text(ConsoleDesktop* d, std::string place) : d(d), place(std::move(place)) {}
        void setStringValue(const std::string& text) override;
        std::string stringValue() const override;
        ConsoleDesktop* d;
        std::string place;
        // Mutable so that the const stringValue can lock it; it guards value against a set and a
        // read at the same time.
        mutable std::mutex mutex;
        std::string value;
    };

    // The constructor body hands this queue to the platform as the main queue, and drain empties
    // it.
    platform::DrainableMainQueue queue;
    Capture capture;
    Login login{*this};
    Table table{*this};
    Text name{this, "user"};
    // Built with no desktop and no place, so memo text is kept but never shown.
    Text memo{nullptr, ""};
};
