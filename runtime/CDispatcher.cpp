#include "runtime/CDispatcher.h"

#include "platform/SystemLog.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/lexical_cast.hpp>

CDispatcher::CDispatcher(int threadCount) : threadCount(threadCount) {}

CDispatcher::~CDispatcher() {
    dispatchWork.reset();
    // Threads still running on a destroyed service would crash; stop them first.
    dispatchService.stop();
    dispatchThreads.join_all();
}

void CDispatcher::start() {
    dispatchWork = std::make_shared<boost::asio::io_service::work>(dispatchService);
    for (int n = threadCount; n >= 1; --n) {
        dispatchThreads.create_thread([this] { dispatchService.run(); });
        platform::systemLog("Started dispatch thread # " + boost::lexical_cast<std::string>(n));
    }
}

void CDispatcher::runJob(DispatchJob job, DispatchCallback callback) {
    boost::asio::dispatch(dispatchService, [this, job = std::move(job), callback = std::move(callback)] {
        executeJob(job, callback);
    });
}

void CDispatcher::executeJob(const DispatchJob& job, const DispatchCallback& callback) {
    try {
        postLog("Thread Started. Num Thread : " + boost::lexical_cast<std::string>(dispatchThreads.size()));
        std::string result = job();
        boost::asio::post(mainService, [callback, result = std::move(result)] { callback(result); });
        postLog("Thread Ended.");
    } catch (...) {
        postLog("Error in running thread.");
    }
}

void CDispatcher::post(std::function<void()> function) {
    boost::asio::post(mainService, std::move(function));
}

void CDispatcher::dispatch(std::function<void()> function) {
    boost::asio::dispatch(mainService, std::move(function));
}

void CDispatcher::postStop() {
    post([this] { dispatchService.stop(); });
}

void CDispatcher::stop() {
    dispatchWork.reset();
    postStop();
    postLog("wait for thread group to join all");
    dispatchThreads.join_all();
    postLog("thread group joined all");
    CCore::stop();
}
