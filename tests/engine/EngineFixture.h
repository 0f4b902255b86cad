#pragma once

#include "bridge/CAppBridge.h"
#include "engine/CMXApp.h"
#include "engine/CProjects.h"
#include "engine/Globals.h"
#include "platform/Folders.h"
#include "support/CSettings.h"
#include "support/CUtilBridge.h"
#include "tests/common/DevServerSetup.h"
#include "tests/common/FakeDesktop.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ServiceThread.h"
#include "tests/common/TestEnv.h"
#include "tools/devserver/DevServer.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <future>
#include <memory>
#include <mutex>

// Exposes the timers so tests can see whether a wait is pending.
class TestApp : public CMXApp {
public:
    // Cancels timer 1's pending wait; true when there was one.
    bool cancelPendingWorkTimer() {
        std::lock_guard lock(timersMutex);
        const auto found = timers.find(kWorkTimerId);
        return found != timers.end() && found->second->cancel() > 0;
    }
    // Waits until that long has passed on the main service's own timers, from
    // now: every engine timer due by then has fired and its handler has run.
    void waitOnTimers(std::chrono::milliseconds wait) {
        auto passed = std::make_shared<std::promise<void>>();
        auto marker = std::make_shared<boost::asio::steady_timer>(mainService);
        post([=] {
            marker->expires_after(wait);
            marker->async_wait([=](const boost::system::error_code&) { passed->set_value(); });
        });
        ASSERT_EQ(passed->get_future().wait_for(wait + std::chrono::seconds(10)), std::future_status::ready)
            << "the main service's timers did not run";
    }
    // Waits until the jobs handed to the lane so far have ended and their callbacks have run.
    void drainLane(int lane) {
        std::promise<void> done;
        runJob([] { return std::string(); }, [&](const std::string&) { done.set_value(); }, kJobFailed, lane);
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "lane " << lane << " did not drain";
    }
};

// One engine with the recording desktop, a temporary data folder, a fixed
// clock and a scripted random source. Nothing here waits for real seconds.
// One at a time: it installs the process-wide objects.
class EngineHarness {
public:
    EngineHarness() {
        // Nothing listens on the discard port: transfers fail at once unless a test starts a server.
        setenv("MOXTREL_WEB_BASE_URL", "http://127.0.0.1:9/", 1);
        setenv("MOXTREL_S3_ENDPOINT", "http://127.0.0.1:9", 1);
        CSettings::reload();
        g_appBridge = &bridge;
        g_appDelegate = &desktop;
        g_user = &user;
        g_projects = &projects;
        g_activeProject.reset();
        g_app = &app;
        app.clock = [this] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(nowMs.load()));
        };
        app.random = [this] {
            std::lock_guard lock(randomMutex);
            if (randoms.empty())
                return std::uint32_t{0};
            const std::uint32_t r = randoms.front();
            randoms.pop_front();
            return r;
        };
    }

    ~EngineHarness() {
        if (started)
            app.stop();
        g_app = nullptr;
        g_appBridge = nullptr;
        g_appDelegate = nullptr;
        g_user = nullptr;
        g_projects = nullptr;
        g_activeProject.reset();
        for (const char* name : {"MOXTREL_WEB_BASE_URL", "MOXTREL_S3_ENDPOINT", "MOXTREL_S3_BUCKET_PATH",
                                 "MOXTREL_S3_ACCESS_KEY_ID", "MOXTREL_S3_SECRET_KEY"})
            unsetenv(name);
    }

    void start() {
        app.start();
        started = true;
    }
    // Points the settings at the stand-in service; before start(), which copies the S3 ones.
    void useServer(const DevServer& server) {
        setenv("MOXTREL_WEB_BASE_URL", server.baseUrl().c_str(), 1);
        setenv("MOXTREL_S3_ENDPOINT", server.s3Endpoint().c_str(), 1);
        setenv("MOXTREL_S3_BUCKET_PATH", server.options().bucketPath.c_str(), 1);
        setenv("MOXTREL_S3_ACCESS_KEY_ID", server.options().s3AccessKeyId.c_str(), 1);
        setenv("MOXTREL_S3_SECRET_KEY", server.options().s3SecretKey.c_str(), 1);
        CSettings::reload();
    }
    std::vector<std::string> queue() { return CUtilBridge::listDirectory("logs"); }
    // The engine's count of waiting files, read on the thread that owns it.
    std::int32_t pendingFiles() {
        std::int32_t n = -1;
        ::onService(app, [&] { n = app.pendingFiles; });
        return n;
    }
    static DevFault fault(DevFaultKind kind, int count, const std::string& pathPrefix = {}) {
        DevFault f;
        f.kind = kind;
        f.count = count;
        f.pathPrefix = pathPrefix;
        return f;
    }
    void queueRandoms(std::initializer_list<std::uint32_t> values) {
        std::lock_guard lock(randomMutex);
        randoms.insert(randoms.end(), values);
    }
    template <typename F> void onService(F&& f) { ::onService(app, std::forward<F>(f)); }
    void settle() { ::settle(app); }
    // Runs ticks on the main service thread, as timer 1's expiries would.
    void tick(int times = 1) {
        onService([&] {
            for (int i = 0; i < times; ++i)
                app.handleTimer(CMXApp::kWorkTimerId);
        });
    }

    std::string folder() const { return home.dataHome() + "/" + platform::applicationName(); }
    std::string dayFile(const std::string& key) const { return folder() + "/sys/" + key + ".conf"; }

    TempXdgHome home;
    LogCapture log;
    FakeDesktop desktop;
    CAppBridge bridge{&desktop};
    CUser user;
    CProjects projects;
    TestApp app;
    // 2014-05-13 16:53:20.7 UTC
    std::atomic<long long> nowMs{1400000000700};
    std::mutex randomMutex;
    std::deque<std::uint32_t> randoms;
    bool started = false;
};

class EngineTest : public ::testing::Test, public EngineHarness {};

// An engine whose settings point at a running stand-in service; not started yet.
class ServedEngine : public EngineHarness {
public:
    explicit ServedEngine(std::vector<DevAccount> accounts = {})
        : server(devServerOptions(home.root(), std::move(accounts))) {
        EXPECT_NE(server.start(), 0) << server.error();
        useServer(server);
    }
    DevServer server;
};
