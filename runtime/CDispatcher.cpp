#include "runtime/CDispatcher.h"

#include "platform/SystemLog.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/lexical_cast.hpp>

#include <algorithm>

CDispatcher::CDispatcher(int threadCount) : threadCount(threadCount) {
    for (int lane = 0; lane < std::max(threadCount, 1); ++lane)
        dispatchServices.push_back(std::make_unique<boost::asio::io_service>());
}

CDispatcher::~CDispatcher() {
    dispatchWork.clear();
    // Threads still running on a destroyed service would crash; stop them first.
    for (auto& service : dispatchServices)
        service->stop();
    dispatchThreads.join_all();
}

void CDispatcher::start() {
    for (auto& service : dispatchServices)
        dispatchWork.push_back(std::make_shared<boost::asio::io_service::work>(*service));
    // Lane n - 1 gets the thread numbered n.
    for (int n = threadCount; n >= 1; --n) {
        boost::asio::io_service* service = dispatchServices[n - 1].get();
        dispatchThreads.create_thread([service] { service->run(); });
        platform::systemLog("Started dispatch thread # " + boost::lexical_cast<std::string>(n));
    }
}

boost::asio::io_service& CDispatcher::laneService(int lane) {
    const int last = static_cast<int>(dispatchServices.size()) - 1;
    return *dispatchServices[std::clamp(lane, 0, last)];
}

void CDispatcher::runJob(DispatchJob job, DispatchCallback callback, std::string failureText, int lane) {
    boost::asio::dispatch(laneService(lane),
                          [this, job = std::move(job), callback = std::move(callback),
                           failureText = std::move(failureText)] { executeJob(job, callback, failureText); });
}

void CDispatcher::executeJob(const DispatchJob& job, const DispatchCallback& callback,
                             const std::string& failureText) {
    // The start line goes out as the job starts, so a job that hangs shows in
    // the log; its callback and its end line go back to the main service
    // thread together, in one hand-off, the line tagged with this thread.
    std::string ended, result;
    bool failed = false;
    try {
        postLog("Thread Started. Num Thread : " + boost::lexical_cast<std::string>(dispatchThreads.size()));
        result = job();
        ended = taggedLine("Thread Ended.");
    } catch (...) {
        failed = true;
        ended = taggedLine("Error in running thread.");
        result = failureText;
    }
    auto handBack = [this, callback, failed, ended = std::move(ended), result = std::move(result)] {
        if (failed)
            writeTagged(ended);
        try {
            callback(result);
        } catch (...) {
            // The end line is not lost to a callback that throws; the
            // service's error line follows it.
            if (!failed)
                writeTagged(ended);
            throw;
        }
        if (!failed)
            writeTagged(ended);
    };
    boost::asio::post(mainService, std::move(handBack));
}

void CDispatcher::post(std::function<void()> function) {
    boost::asio::post(mainService, std::move(function));
}

void CDispatcher::dispatch(std::function<void()> function) {
    boost::asio::dispatch(mainService, std::move(function));
}

void CDispatcher::postStop() {
    post([this] {
        for (auto& service : dispatchServices)
            service->stop();
    });
}

void CDispatcher::stop() {
    dispatchWork.clear();
    postStop();
    postLog("wait for thread group to join all");
    dispatchThreads.join_all();
    postLog("thread group joined all");
    CCore::stop();
}
