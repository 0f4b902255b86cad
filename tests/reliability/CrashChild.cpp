// The engine as a process for the kill -9 test: the fake desktop, a capture
// that stores real files through CCaptureStore, the stand-in service named by
// the environment, and the work tick driven as fast as it will go.
//   moxtrel_reliability_child work <run>   ticks until killed
//   moxtrel_reliability_child drain        uploads what is queued, then exits
// It reports on stdout, a line at a time and unbuffered, so a kill loses none:
//   F <logs folder>   R <seconds at start>   T <seconds after a tick>
//   C (a capture's images are made, its store comes next)
//   S <capture name>_<MD5> <microseconds since C> (its files are stored)
#include "engine/CCaptureStore.h"
#include "engine/CMXApp.h"
#include "engine/CProjects.h"
#include "engine/Globals.h"
#include "platform/Md5.h"
#include "support/CSettings.h"
#include "support/CUtilBridge.h"
#include "tests/common/FakeDesktop.h"
#include "tests/common/TestEnv.h"
#include "tests/reliability/CrashImages.h"
#include "bridge/CAppBridge.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

void report(const std::string& line) {
    const std::string text = line + "\n";
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0)
            std::_Exit(3);
        done += static_cast<size_t>(n);
    }
}

template <typename F> void onService(CMXApp& app, F&& f) {
    std::promise<void> done;
    app.post([&] {
        f();
        done.set_value();
    });
    done.get_future().wait();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    const std::uint64_t run = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
    setenv("MOXTREL_LOG_STDERR", "0", 1);
    CSettings::reload();

    FakeDesktop desktop;
    CAppBridge bridge{&desktop};
    CUser user;
    CProjects projects;
    CMXApp app;
    g_appBridge = &bridge;
    g_appDelegate = &desktop;
    g_user = &user;
    g_projects = &projects;
    g_app = &app;
    // Signed in as the stand-in's demo worker on its first project, without a round trip.
    user.load(R"({"uniqueid":"5f2b9c1e7a4d4c38","user_id":"1001"})");
    g_activeProject = std::make_shared<CProject>(StringMap{{"job_id", "501"}, {"job_name", "Demo project"}});
    // One moment of one day: the day file's name never changes under the test.
    app.clock = [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1400000000));
    };

    std::uint64_t captures = 0;
    desktop.onGrab = [&] {
        CCaptureStore::Images images;
        images.full = crashimages::full(run * 100000 + ++captures);
        const std::string digest = platform::md5Hex(images.full);
        images.preview = crashimages::reduction(digest, "_prev");
        images.thumbnail = crashimages::reduction(digest, "_tm");
        report("C");
        const auto asked = std::chrono::steady_clock::now();
        app.post([&app, images = std::move(images), digest, asked] {
            const std::string name = app.captureName;
            CCaptureStore::store(app, images);
            const auto took = std::chrono::steady_clock::now() - asked;
            report("S " + name + "_" + digest + " " +
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
        });
    };

    app.start();
    report("F " + CUtilBridge::appSupportPath("logs"));
    report("R " + std::to_string(app.secondsToday.load()));

    if (mode == "drain") {
        const bool drained = waitUntil(
            [&] {
                bool idle = false;
                onService(app, [&] { idle = !app.uploadBusy && CUtilBridge::listDirectory("logs").empty(); });
                return idle;
            },
            std::chrono::seconds(60));
        app.stop();
        return drained ? 0 : 1;
    }

    // Ticks until the parent kills it; the cap only stops a child left behind.
    for (int i = 0; i < 20000; ++i) {
        desktop.idle = 0;
        std::int64_t seconds = 0;
        onService(app, [&] {
            app.handleTimer(CMXApp::kWorkTimerId);
            seconds = app.secondsToday.load();
        });
        report("T " + std::to_string(seconds));
        desktop.drain();
        desktop.clearEvents();
    }
    app.stop();
    return 4;
}
