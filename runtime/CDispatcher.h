#pragma once

#include "runtime/CCore.h"

#include <boost/asio/io_service.hpp>
#include <boost/thread/thread.hpp>

#include <functional>
#include <memory>
#include <string>

// Runs on the dispatch thread and may block; its text goes to the callback.
using DispatchJob = std::function<std::string()>;
// Runs on the main service thread with the job's text.
using DispatchCallback = std::function<void(const std::string&)>;

// Adds the dispatch service: blocking jobs run one at a time on their own
// thread, and each result is handed back to the main service thread.
class CDispatcher : public CCore {
public:
    explicit CDispatcher(int threadCount);
    ~CDispatcher();

    void start();
    void stop();

    void runJob(DispatchJob job, DispatchCallback callback);
    // Queues the function on the main service thread; never runs it in place.
    void post(std::function<void()> function);
    // Runs in place on the main service thread, else queues like post().
    void dispatch(std::function<void()> function);
    void postStop();

protected:
    void executeJob(const DispatchJob& job, const DispatchCallback& callback);

    int threadCount;
    boost::thread_group dispatchThreads;
    boost::asio::io_service dispatchService;
    std::shared_ptr<boost::asio::io_service::work> dispatchWork;
};
