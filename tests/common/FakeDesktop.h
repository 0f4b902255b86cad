#pragma once

#include "bridge/IAppDelegate.h"
#include "platform/MainQueue.h"
#include "platform/RunningApplications.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A desktop that records what the core asks of it. Display operations and
// control messages are recorded when they run on the main queue, which the
// test drains on its own thread (the GUI thread of the test); operations the
// core relies on running on the calling thread are recorded at once.
// Installs itself as the main queue and the running-applications source.
class FakeDesktop : public IAppDelegate, public platform::RunningApplications {
public:
    FakeDesktop();
    ~FakeDesktop() override;

    // Runs the queued GUI work on the calling thread.
    int drain() { return queue.drain(); }
    std::vector<std::string> events() const;
    void clearEvents();
    int count(const std::string& event) const;
    // Control messages that ran on a thread other than the test's.
    int offGuiThreadCalls() const { return offGui; }

    std::int64_t idleDuration() const override { return idle; }
    void setIdleDuration(std::int64_t seconds) override { idle = seconds; }
    std::int64_t raiseIdleDuration() override { return ++idle; }
    bool onWorkSession() const override { return working; }

    // As the real one: stops the tick when a session is on, shows "Idle", notifies.
    void setIdle() override;
    void ksnotify(const std::string& text) override { record("notify:" + text); }

    void showMainView() override { later("showMainView"); }
    void updateConnectStatusText(std::string seconds, std::int32_t files) override {
        later("status:" + seconds + "|" + std::to_string(files));
    }
    void updateWorkStatusImg(const std::string& name) override { later("workImg:" + name); }
    void updateWorkTodayText(const std::string& text) override { later("workedToday:" + text); }
    void setBadgeLabel(const std::string& label) override { control("badge:" + label); }

    ICaptureController* screenGrab() override { return controls ? &capture : nullptr; }
    ILoginViewController* myLoginViewController() override { return controls ? &login : nullptr; }
    IProjectListController* listController() override { return controls ? &table : nullptr; }
    IButton* refreshPListText() override { return controls ? &refreshButton : nullptr; }
    IImageView* userAvatar() override { return controls ? &avatar : nullptr; }
    ITextField* userName() override { return controls ? &name : nullptr; }
    ITextField* memoText() override { return controls ? &memo : nullptr; }

    std::vector<std::string> localizedNames() override;

    void setMemo(const std::string& text);
    void setRunningApps(std::vector<std::string> names);

    std::atomic<std::int64_t> idle{0};
    std::atomic<bool> working{false};
    std::atomic<bool> onIdle{false};
    // False: every accessor yields no control, as with unconnected outlets.
    bool controls = true;
    // What a screenshot request does besides being recorded (runs on the caller's thread).
    std::function<void()> onGrab;

private:
    struct Capture : ICaptureController {
        explicit Capture(FakeDesktop& d) : d(d) {}
        void captureDue() override { d.record("captureDue"); }
        void grabScreenShot() override;
        FakeDesktop& d;
    };
    struct Spinner : IProgressIndicator {
        explicit Spinner(FakeDesktop& d) : d(d) {}
        void startAnimation() override { d.control("spinner:start"); }
        void stopAnimation() override { d.control("spinner:stop"); }
        FakeDesktop& d;
    };
    struct Login : ILoginViewController {
        explicit Login(FakeDesktop& d) : d(d) {}
        void onLoginMessage(const std::string& text) override { d.later("loginMessage:" + text); }
        IProgressIndicator* loginProgress() override { return &d.spinner; }
        FakeDesktop& d;
    };
    struct Table : IProjectListController {
        explicit Table(FakeDesktop& d) : d(d) {}
        void clearTable() override { d.later("clearTable"); }
        void addProject(const std::string& job, const std::string& status) override {
            d.later("addProject:" + job + "|" + status);
        }
        FakeDesktop& d;
    };
    struct Button : IButton {
        explicit Button(FakeDesktop& d) : d(d) {}
        void setTitle(const std::string& title) override { d.control("title:" + title); }
        FakeDesktop& d;
    };
    struct Image : IImageView {
        explicit Image(FakeDesktop& d) : d(d) {}
        void setImageURL(const std::string& url) override { d.control("avatar:" + url); }
        FakeDesktop& d;
    };
    struct Text : ITextField {
        Text(FakeDesktop& d, std::string tag) : d(d), tag(std::move(tag)) {}
        void setStringValue(const std::string& text) override;
        std::string stringValue() const override;
        FakeDesktop& d;
        std::string tag;
        mutable std::mutex mutex;
        std::string value;
    };

    void record(const std::string& event);
    // Recorded when the main queue runs it.
    void later(const std::string& event);
    // A control message: must already be on the GUI thread.
    void control(const std::string& event);

    platform::DrainableMainQueue queue;
    std::thread::id guiThread;
    mutable std::mutex mutex;
    std::vector<std::string> recorded;
    std::vector<std::string> apps;
    std::atomic<int> offGui{0};

    Capture capture{*this};
    Spinner spinner{*this};
    Login login{*this};
    Table table{*this};
    Button refreshButton{*this};
    Image avatar{*this};
    Text name{*this, "name"};
    Text memo{*this, "memo"};
};
