#include "runtime/CCore.h"

#include "platform/SystemLog.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <pthread.h>
#include <type_traits>

CCore::CCore() = default;

CCore::~CCore() {
    logCallback = nullptr;
    mainWork.reset();
    // A thread still running on a destroyed service would crash; stop it first.
    if (mainThread.joinable()) {
        mainService.stop();
        if (!mainThread.try_join_for(boost::chrono::seconds(30)))
            mainThread.detach();
    }
}

void CCore::start() {
    // The guard exists before the thread, so the run loop never finds itself without work.
    mainWork = std::make_shared<boost::asio::io_service::work>(mainService);
    mainThread = boost::thread([this] { runService(); });
    running = !mainThread.try_join_for(boost::chrono::milliseconds(0));
    platform::systemLog("CCore started!");
}

void CCore::runService() {
    postLog("Main service Thread");
    // A handler that throws must not end this thread: the work tick, every reply
    // and every tagged line depend on it. Log the error and run the queue on.
    for (;;) {
        try {
            mainService.run();
            log("io service ended");
            return;
        } catch (const std::exception& e) {
            log(std::string("error in io_service run : ") + e.what());
        } catch (...) {
            log("error in io_service run.");
        }
    }
}

void CCore::log(const std::string& text) {
    platform::systemLog(text);
    if (logCallback)
        logCallback(text);
}

std::string CCore::threadTag() {
    static_assert(std::is_integral_v<pthread_t>, "thread handles are printed as numbers");
    char buffer[2 + 2 * sizeof(unsigned long long) + 1];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(pthread_self()));
    return buffer;
}

void CCore::postLog(const std::string& text) {
    std::string line = taggedLine(text);
    if (line.empty())
        return;
    try {
        boost::asio::post(mainService, [this, line = std::move(line)] { log(line); });
    } catch (...) {
        // A lost line is all this may cost.
    }
}

std::string CCore::taggedLine(const std::string& text) const {
    if (!logEnabled)
        return {};
    try {
        return threadTag() + " : " + text;
    } catch (...) {
        return {}; // a lost line is all this may cost
    }
}

void CCore::writeTagged(const std::string& line) {
    if (!line.empty())
        log(line);
}

void CCore::setLogCallback(LogCallback callback) {
    logCallback = std::move(callback);
}

bool CCore::restartIfStopped() {
    if (mainThread.try_join_for(boost::chrono::milliseconds(0))) {
        start();
        return true;
    }
    return false;
}

void CCore::stop() {
    mainWork.reset();
    boost::asio::post(mainService, [this] { mainService.stop(); });
    mainThread.try_join_for(boost::chrono::seconds(30));
    log("main service thread joined");
}
