// Drains a queue of small capture files into the stand-in service, as
// bench/drain runs it: either the client's engine (--mode engine) or a floor
// uploader (--mode floor: one keep-alive libcurl handle in a plain loop over the
// same files, the same requests). Prints key=value lines: seconds, files per
// second, this process's CPU ms per file, and the rates over the first and
// last fifths of the files.
#include "bridge/CAppBridge.h"
#include "bridge/IAppDelegate.h"
#include "engine/CMXApp.h"
#include "engine/Globals.h"
#include "net/CS3.h"
#include "platform/Md5.h"
#include "support/CSettings.h"
#include "support/CUtilBridge.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// When each file was done, in order.
class Timeline {
public:
    void delivered(std::size_t total) {
        std::lock_guard lock(mutex);
        while (stamps.size() < total)
            stamps.push_back(Clock::now());
        // The waiter wakes once, at the end: a wake-up per file would be the
        // bench's cost counted against the uploader.
        if (waitingFor != 0 && stamps.size() >= waitingFor)
            done.notify_all();
    }
    void waitFor(std::size_t total) {
        std::unique_lock lock(mutex);
        waitingFor = total;
        done.wait(lock, [&] { return stamps.size() >= total; });
    }
    std::vector<Clock::time_point> copy() {
        std::lock_guard lock(mutex);
        return stamps;
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    std::vector<Clock::time_point> stamps;
    std::size_t waitingFor = 0;
};

// Only the status line matters here: it reports the files left after every reply.
class CountingDesktop : public IAppDelegate {
public:
    CountingDesktop(Timeline& timeline, std::size_t files) : timeline(timeline), files(files) {}
    std::int64_t idleDuration() const override { return 0; }
    void setIdleDuration(std::int64_t) override {}
    std::int64_t raiseIdleDuration() override { return 0; }
    bool onWorkSession() const override { return false; }
    void setIdle() override {}
    void ksnotify(const std::string&) override {}
    void showMainView() override {}
    void updateConnectStatusText(std::string, std::int32_t left) override {
        if (left >= 0 && static_cast<std::size_t>(left) <= files)
            timeline.delivered(files - static_cast<std::size_t>(left));
    }
    void updateWorkStatusImg(const std::string&) override {}
    void updateWorkTodayText(const std::string&) override {}
    void setBadgeLabel(const std::string&) override {}
    ICaptureController* screenGrab() override { return nullptr; }
    ILoginViewController* myLoginViewController() override { return nullptr; }
    IProjectListController* listController() override { return nullptr; }
    IButton* refreshPListText() override { return nullptr; }
    IImageView* userAvatar() override { return nullptr; }
    ITextField* userName() override { return nullptr; }
    ITextField* memoText() override { return nullptr; }

private:
    Timeline& timeline;
    std::size_t files;
};

// Captures of four files each: the activity log, the image and its two reductions.
void makeQueue(const std::string& logs, std::size_t files) {
    std::mt19937 random(7);
    auto bytes = [&](std::size_t n) {
        std::string out(n, '\0');
        for (char& c : out)
            c = static_cast<char>(random());
        return out;
    };
    for (std::size_t i = 0; i < files;) {
        const std::string capture = "1001_77_" + std::to_string(1400000000 + i * 600) + "_600";
        const std::string image = bytes(2048);
        const std::string digest = platform::md5Hex(image);
        const std::pair<std::string, std::string> group[] = {
            {capture + "_" + platform::md5Hex(bytes(16)) + "_" + digest + "_2.09.txt",
             "status: bench\nxterm\n"},
            {capture + "_" + digest + ".jpg", image},
            {capture + "_" + digest + "_prev.jpg", bytes(1024)},
            {capture + "_" + digest + "_tm.jpg", bytes(256)},
        };
        for (const auto& [name, content] : group) {
            if (i++ == files)
                break;
            std::ofstream(logs + "/" + name, std::ios::binary) << content;
        }
    }
}

void drainWithEngine(std::size_t files, Timeline& timeline) {
    CountingDesktop desktop(timeline, files);
    CAppBridge bridge(&desktop);
    g_appBridge = &bridge;
    g_appDelegate = &desktop;
    static CMXApp app; // lives until the process ends, as in the client
    g_app = &app;
    app.start(); // the start-up push begins the drain
    timeline.waitFor(files);
}

std::size_t bodyToString(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void drainWithFloor(const std::string& logs, Timeline& timeline) {
    const Settings settings = CSettings::current();
    CS3 signer;
    signer.bucketPath = settings.s3BucketPath;
    signer.accessKeyId = settings.s3AccessKeyId;
    signer.secretKey = settings.s3SecretKey;
    signer.endpoint = settings.s3Endpoint;
    std::vector<std::string> paths = CUtilBridge::listDirectory("logs");
    std::sort(paths.begin(), paths.end());
    CURL* handle = curl_easy_init();
    std::size_t done = 0;
    for (const std::string& path : paths) {
        std::string reply;
        curl_easy_reset(handle); // the connection cache stays
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &bodyToString);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
        curl_slist* headers = nullptr;
        curl_mime* form = nullptr;
        std::string body;
        if (path.find(".txt") != std::string::npos) {
            const std::string url = settings.webBaseUrl + "api2/upload_file/";
            form = curl_mime_init(handle);
            curl_mimepart* file = curl_mime_addpart(form);
            curl_mime_name(file, "sendfile");
            curl_mime_filedata(file, path.c_str());
            curl_mimepart* name = curl_mime_addpart(form);
            curl_mime_name(name, "filename");
            curl_mime_data(name, path.c_str(), CURL_ZERO_TERMINATED);
            headers = curl_slist_append(headers, "Expect:");
            curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
            curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
        } else {
            std::ifstream in(path, std::ios::binary);
            body.assign(std::istreambuf_iterator<char>(in), {});
            const CS3::SignedRequest request = signer.signRequest(path, std::time(nullptr));
            for (const auto& line : request.headerLines)
                headers = curl_slist_append(headers, line.c_str());
            curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
            curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
        const CURLcode code = curl_easy_perform(handle);
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_mime_free(form);
        if (code != CURLE_OK || status != 200) {
            std::fprintf(stderr, "floor: %s: %s, status %ld\n", path.c_str(), curl_easy_strerror(code),
                         status);
            continue;
        }
        unlink(path.c_str());
        timeline.delivered(++done);
    }
    curl_easy_cleanup(handle);
    (void)logs;
}

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

int main(int argc, char** argv) {
    std::size_t files = 1000;
    std::string mode = "engine";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--files")
            files = std::strtoul(argv[i + 1], nullptr, 10);
        else if (flag == "--mode")
            mode = argv[i + 1];
    }
    if (files < 5 || (mode != "engine" && mode != "floor")) {
        std::fprintf(stderr, "usage: moxtrel_drain_bench --files N (5 or more) --mode engine|floor\n"
                             "  the settings (MOXTREL_WEB_BASE_URL, MOXTREL_S3_*) point at the stand-in\n");
        return 2;
    }
    CSettings::reload();
    const std::string logs = CUtilBridge::appSupportPath("logs");
    makeQueue(logs, files);

    Timeline timeline;
    const double cpuStart = cpuMs();
    const Clock::time_point start = Clock::now();
    if (mode == "engine")
        drainWithEngine(files, timeline);
    else
        drainWithFloor(logs, timeline);
    const Clock::time_point end = Clock::now();
    const double cpu = cpuMs() - cpuStart;

    const auto stamps = timeline.copy();
    const std::size_t fifth = files / 5;
    const double total = seconds(start, end);
    std::printf("mode=%s\nfiles=%zu\ndelivered=%zu\nleft=%zu\n", mode.c_str(), files, stamps.size(),
                CUtilBridge::listDirectory("logs").size());
    std::printf("seconds=%.3f\nfiles_per_second=%.1f\ncpu_ms_per_file=%.3f\n", total, files / total,
                cpu / files);
    if (stamps.size() >= files) {
        std::printf("first_fifth_per_second=%.1f\n", fifth / seconds(start, stamps[fifth - 1]));
        std::printf("last_fifth_per_second=%.1f\n",
                    fifth / seconds(stamps[files - fifth - 1], stamps[files - 1]));
    }
    std::fflush(stdout);
    // The engine lives for the whole process: leave without tearing it down.
    std::_Exit(stamps.size() >= files ? 0 : 1);
}
